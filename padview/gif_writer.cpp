/*
 * Collects the run's images in a temporary file and turns them into one looping GIF when the scale
 * is known. The order is open, add for each image, then close, which reads the images back and
 * writes the whole output. A single fixed palette serves all images: measured values and the
 * colour bar map to entries by calculation, while other pixels take the nearest entry. The layout
 * comes from the same function as the still pictures, so the grid-only images land exactly on the
 * grid of the first.
 */
#include "gif_writer.h"

#include <gif_lib.h>

#include <cstring>
#include <unordered_map>

namespace padview {

namespace {

// The GIF's 256 colours: 240 steps of the colour map, 15 greys from the background to white
// (for the antialiased text), the no-contact grey.
constexpr int MAP_ENTRIES = 240, GREYS = 15, NO_CONTACT_ENTRY = 255;

std::array<Rgb, 256> gif_palette(ColorMapId map) {
    std::array<Rgb, 256> p{};
    const auto &t = colormap_table(map);
    // Spreads the entries over the 256 map colours with rounding: entry 0 takes colour 0, entry
    // 120 colour 128, entry 239 colour 255.
    for (int k = 0; k < MAP_ENTRIES; ++k)
        p[k] = t[(k * 255 + (MAP_ENTRIES - 1) / 2) / (MAP_ENTRIES - 1)];
    // Entries 240 to 254: k = 0 is the background itself and k = 14 is white.
    for (int k = 0; k < GREYS; ++k) {
        auto g = [k](uint8_t from) {
            return static_cast<uint8_t>(from + (255 - from) * k / (GREYS - 1));
        };
        p[MAP_ENTRIES + k] = {g(PICTURE_BACKGROUND.r), g(PICTURE_BACKGROUND.g),
                              g(PICTURE_BACKGROUND.b)};
    }
    p[NO_CONTACT_ENTRY] = NO_CONTACT;
    return p;
}

// The counterpart of the palette's spacing: map colour 128 gives entry 120 and 255 gives 239. The
// negated comparison also sends NaN to the no-contact entry in the clinical map.
uint8_t value_entry(const PictureStyle &s, double v, double lo, double hi) {
    if (s.map == ColorMapId::CLINICAL && !(v > s.no_contact)) return NO_CONTACT_ENTRY;
    return static_cast<uint8_t>((colormap_index(v, lo, hi) * (MAP_ENTRIES - 1) + 127) / 255);
}

// giflib compares the returned count with n, so a short write turns into an error in the call that
// caused it.
int gif_output(GifFileType *gif, const GifByteType *data, int n) {
    FILE *f = static_cast<FILE *>(gif->UserData);
    return static_cast<int>(fwrite(data, 1, static_cast<size_t>(n), f));
}

std::string gif_error(const char *what, int code) {
    const char *s = GifErrorString(code);
    return std::string("giflib: ") + what + ": " + (s ? s : "unknown error");
}

// Written and read back raw by the same object, so padding and byte order do not matter. Floats
// take half the space of the doubles passed in.
struct KeptImage {
    uint64_t time_us;
    std::array<float, CELLS> values;
};

}  // namespace

unsigned GifWriter::delay_cs(uint64_t gap_us) {
    constexpr uint64_t MAX_CS = 65535;
    // The large gaps are caught before 5000 is added, so the sum cannot overflow. Otherwise the
    // gap is rounded: 40000 gives 4, while 5000 gives 1 and is raised to 2.
    uint64_t cs = gap_us >= MAX_CS * 10000 ? MAX_CS : (gap_us + 5000) / 10000;
    return static_cast<unsigned>(cs < 2 ? 2 : cs);
}

// Closing a tmpfile also deletes it. out_ is not closed here; it stays with the caller.
GifWriter::~GifWriter() {
    if (tmp_) fclose(tmp_);
}

bool GifWriter::open(FILE *out, const PictureStyle &style, std::string &err) {
    out_ = out;
    style_ = style;
    tmp_ = tmpfile();
    if (!tmp_) {
        err = std::string("cannot make a temporary file: ") + strerror(errno);
        return false;
    }
    return true;
}

bool GifWriter::add(const std::array<double, CELLS> &values, uint64_t time_us, std::string &err) {
    if (!tmp_) return false;
    // Measured from the last kept image, not the last offered: of images at 0, 10000 and 20000 the
    // first and third stay. A time that runs backwards is kept and becomes the new reference.
    if (kept_ > 0 && time_us >= last_time_ && time_us < last_time_ + MIN_GAP_US) return true;
    KeptImage k;
    k.time_us = time_us;
    for (int i = 0; i < CELLS; ++i)
        k.values[i] = static_cast<float>(values[i]);
    if (fwrite(&k, sizeof k, 1, tmp_) != 1) {
        err = std::string("temporary file: ") + strerror(errno);
        return false;
    }
    last_time_ = time_us;
    ++kept_;
    return true;
}

bool GifWriter::close(double lo, double hi, const PictureText &text, std::string &err) {
    if (!tmp_ || kept_ == 0) return true;
    // A stream must be flushed or repositioned between writing and reading; the seek also returns
    // to the first image.
    if (fflush(tmp_) != 0 || fseek(tmp_, 0, SEEK_SET) != 0) {
        err = std::string("temporary file: ") + strerror(errno);
        return false;
    }
    // The metrics are left empty, which makes the layout reserve no line for them. Text outside
    // the grid could not change later, as the following images cover the grid alone.
    PictureText frame_text{text.title, text.subtitle, ""};
    PictureLayout l = picture_layout(style_, frame_text);
    int code = 0;
    GifFileType *gif = EGifOpen(out_, gif_output, &code);
    if (!gif) {
        err = gif_error("open", code);
        return false;
    }
    // The error code is read before the close, which frees gif.
    auto fail = [&](const char *what) {
        err = gif_error(what, gif->Error);
        int c = 0;
        EGifCloseFile(gif, &c);
        return false;
    };
    std::array<Rgb, 256> palette = gif_palette(style_.map);
    GifColorType colours[256];
    for (int i = 0; i < 256; ++i)
        colours[i] = {palette[i].r, palette[i].g, palette[i].b};
    ColorMapObject *cmap = GifMakeMapObject(256, colours);
    if (!cmap) return fail("colour map");
    // Selects GIF89a, which the loop and delay extensions need. It has to precede the screen
    // descriptor, since that call writes the file's header.
    EGifSetGifVersion(gif, true);
    int rc = EGifPutScreenDesc(gif, l.width, l.height, 8, 0, cmap);
    // giflib made its own copy for the screen, so the map can go before the result is checked.
    GifFreeMapObject(cmap);
    if (rc != GIF_OK) return fail("screen");
    static const GifByteType NETSCAPE[] = "NETSCAPE2.0";
    static const GifByteType LOOP[] = {1, 0, 0};  // loop for ever
    if (EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) != GIF_OK ||
        EGifPutExtensionBlock(gif, 11, NETSCAPE) != GIF_OK ||
        EGifPutExtensionBlock(gif, 3, LOOP) != GIF_OK || EGifPutExtensionTrailer(gif) != GIF_OK)
        return fail("loop extension");

    KeptImage cur, next;
    bool have_next = fread(&cur, sizeof cur, 1, tmp_) == 1;
    std::vector<GifByteType> row(static_cast<size_t>(l.width));
    std::unordered_map<uint32_t, uint8_t> nearest;
    // Nearest palette entry by squared distance, the lowest index winning a tie. Results are
    // cached by packed colour, so the search of 256 entries runs once per distinct colour.
    auto entry_of = [&](Rgb c) {
        uint32_t key = static_cast<uint32_t>(c.r) << 16 | c.g << 8 | c.b;
        auto it = nearest.find(key);
        if (it != nearest.end()) return it->second;
        int best = 0, best_d = 1 << 30;
        for (int i = 0; i < 256; ++i) {
            int dr = c.r - palette[i].r, dg = c.g - palette[i].g, db = c.b - palette[i].b;
            int d = dr * dr + dg * dg + db * db;
            if (d < best_d) best_d = d, best = i;
        }
        return nearest[key] = static_cast<uint8_t>(best);
    };
    for (uint64_t k = 0; have_next; ++k) {
        // Reads one image ahead, because an image's delay is written before it and depends on the
        // time of the next.
        have_next = fread(&next, sizeof next, 1, tmp_) == 1;
        // The fixed gap also covers a next image with an earlier time, where the unsigned
        // subtraction would wrap.
        uint64_t gap = have_next && next.time_us >= cur.time_us
                           ? next.time_us - cur.time_us
                           : 40000;  // the last: one image at 25 per second
        GraphicsControlBlock gcb{};
        gcb.DisposalMode = DISPOSE_DO_NOT;  // each image of the grid lies over the first
        gcb.DelayTime = static_cast<int>(delay_cs(gap));
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        GifByteType ext[4];
        EGifGCBToExtension(&gcb, ext);
        if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext) != GIF_OK) return fail("delay");
        std::array<double, CELLS> values;
        for (int i = 0; i < CELLS; ++i)
            values[i] = cur.values[i];
        // The first image is the whole picture; the others only the grid.
        int x0 = k == 0 ? 0 : l.grid_x, y0 = k == 0 ? 0 : l.grid_y;
        int w = k == 0 ? l.width : l.grid_w, h = k == 0 ? l.height : l.grid_h;
        if (EGifPutImageDesc(gif, x0, y0, w, h, false, nullptr) != GIF_OK) return fail("image");
        Image full(1, 1, PICTURE_BACKGROUND);
        if (k == 0) full = draw_picture(values, lo, hi, style_, frame_text);
        for (int y = y0; y < y0 + h; ++y) {
            for (int x = x0; x < x0 + w; ++x) {
                bool in_grid = x >= l.grid_x && x < l.grid_x + l.grid_w && y >= l.grid_y &&
                               y < l.grid_y + l.grid_h;
                uint8_t e;
                if (in_grid) {
                    // Whole division finds the display cell, and the orientation then gives the
                    // mat cell. With cells of 16 pixels, the pixel 35 below the grid's top is in
                    // row 2.
                    int r = (y - l.grid_y) / l.cell, c = (x - l.grid_x) / l.cell, mr, mc;
                    style_.orient.to_mat(r, c, mr, mc);
                    e = value_entry(style_, values[mr * COLS + mc], lo, hi);
                } else if (x >= l.bar_x && x < l.bar_x + l.bar_w && y >= l.bar_y &&
                           y < l.bar_y + l.bar_h) {
                    // The bar's top row is 1 and its bottom row 0; a bar one pixel high would
                    // divide by zero, so it takes 1.
                    double f =
                        l.bar_h > 1 ? 1.0 - static_cast<double>(y - l.bar_y) / (l.bar_h - 1) : 1.0;
                    e = value_entry({style_.map, 1, {}, "", -1, nullptr}, f, 0, 1);
                } else {
                    e = entry_of(full.at(x, y));
                }
                row[static_cast<size_t>(x - x0)] = e;
            }
            if (EGifPutLine(gif, row.data(), w) != GIF_OK) return fail("line");
        }
        cur = next;
    }
    // Closing frees gif even on failure, so the error comes through code and not through fail().
    if (EGifCloseFile(gif, &code) != GIF_OK) {
        err = gif_error("close", code);
        return false;
    }
    return true;
}

}  // namespace padview
