#include "image.h"

#include <gif_lib.h>
#include <png.h>

#include <cmath>
#include <cstring>

namespace padview {

namespace {

constexpr Rgb BACKGROUND = {24, 24, 24};
constexpr Rgb TEXT = {255, 255, 255};

// 3x5 glyphs, one row per entry, bit 2 = left column.
struct Glyph {
    char c;
    uint8_t rows[5];
};
constexpr Glyph FONT[] = {
    {'0', {7, 5, 5, 5, 7}}, {'1', {2, 6, 2, 2, 7}}, {'2', {7, 1, 7, 4, 7}}, {'3', {7, 1, 7, 1, 7}},
    {'4', {5, 5, 7, 1, 1}}, {'5', {7, 4, 7, 1, 7}}, {'6', {7, 4, 7, 5, 7}}, {'7', {7, 1, 1, 1, 1}},
    {'8', {7, 5, 7, 5, 7}}, {'9', {7, 5, 7, 1, 7}}, {'.', {0, 0, 0, 0, 2}}, {'-', {0, 0, 7, 0, 0}},
};

std::string scale_label(double v, double lo, double hi) {
    char buf[32];
    snprintf(buf, sizeof buf, hi - lo >= 20 ? "%.0f" : "%.1f", v);
    return buf;
}

}  // namespace

Image::Image(int w, int h, Rgb fill) : width(w), height(h), rgb(static_cast<size_t>(w) * h * 3) {
    fill_rect(0, 0, w, h, fill);
}

void Image::set(int x, int y, Rgb c) {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    uint8_t *p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
    p[0] = c.r, p[1] = c.g, p[2] = c.b;
}

Rgb Image::at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return {};
    const uint8_t *p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
    return {p[0], p[1], p[2]};
}

void Image::fill_rect(int x, int y, int w, int h, Rgb c) {
    for (int yy = y; yy < y + h; ++yy)
        for (int xx = x; xx < x + w; ++xx)
            set(xx, yy, c);
}

void draw_text(Image &img, int x, int y, const std::string &text, int scale, Rgb c) {
    for (char ch : text) {
        for (const Glyph &g : FONT) {
            if (g.c != ch) continue;
            for (int r = 0; r < 5; ++r)
                for (int k = 0; k < 3; ++k)
                    if (g.rows[r] & (4 >> k))
                        img.fill_rect(x + k * scale, y + r * scale, scale, scale, c);
        }
        x += 4 * scale;
    }
}

MapLayout map_layout(int cell_px) {
    MapLayout l;
    l.cell = cell_px;
    l.margin = cell_px < 8 ? 4 : cell_px / 2;
    l.font_scale = cell_px < 12 ? 1 : cell_px / 6;
    l.bar_w = cell_px < 8 ? 8 : cell_px;
    return l;
}

Image draw_map(const std::array<double, CELLS> &values, double lo, double hi, ColorMapId map,
               int cell_px, const Orientation &o) {
    MapLayout l = map_layout(cell_px);
    const auto &table = colormap_table(map);
    int gw = o.cols() * l.cell, gh = o.rows() * l.cell;
    l.bar_x = l.margin + gw + l.margin;
    l.label_x = l.bar_x + l.bar_w + 2 * l.font_scale + 2;
    int label_w = 7 * 4 * l.font_scale;
    Image img(l.label_x + label_w + l.margin, gh + 2 * l.margin, BACKGROUND);
    for (int r = 0; r < o.rows(); ++r) {
        for (int c = 0; c < o.cols(); ++c) {
            int mr, mc;
            o.to_mat(r, c, mr, mc);
            Rgb col = table[colormap_index(values[mr * COLS + mc], lo, hi)];
            img.fill_rect(l.margin + c * l.cell, l.margin + r * l.cell, l.cell, l.cell, col);
        }
    }
    for (int y = 0; y < gh; ++y) {
        double t = gh > 1 ? 1.0 - static_cast<double>(y) / (gh - 1) : 1.0;
        img.fill_rect(l.bar_x, l.margin + y, l.bar_w, 1, table[colormap_index(t, 0, 1)]);
    }
    int fh = 5 * l.font_scale;
    draw_text(img, l.label_x, l.margin, scale_label(hi, lo, hi), l.font_scale, TEXT);
    draw_text(img, l.label_x, l.margin + (gh - fh) / 2, scale_label((lo + hi) / 2, lo, hi),
              l.font_scale, TEXT);
    draw_text(img, l.label_x, l.margin + gh - fh, scale_label(lo, lo, hi), l.font_scale, TEXT);
    return img;
}

namespace {

struct PngError {
    char text[200];
};

void png_error_fn(png_structp png, png_const_charp msg) {
    auto *e = static_cast<PngError *>(png_get_error_ptr(png));
    snprintf(e->text, sizeof e->text, "%s", msg);
    png_longjmp(png, 1);
}

void png_warning_fn(png_structp, png_const_charp) {}

}  // namespace

bool write_png(FILE *out, const Image &img, std::string &err) {
    PngError e{};
    std::vector<png_bytep> rows(static_cast<size_t>(img.height));
    for (int y = 0; y < img.height; ++y)
        rows[y] = const_cast<png_bytep>(&img.rgb[static_cast<size_t>(y) * img.width * 3]);
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &e, png_error_fn, png_warning_fn);
    if (!png) {
        err = "libpng: cannot create a write structure";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        err = "libpng: cannot create an info structure";
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        err = std::string("libpng: ") + e.text;
        return false;
    }
    png_init_io(png, out);
    png_set_IHDR(png, info, static_cast<png_uint_32>(img.width),
                 static_cast<png_uint_32>(img.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    if (fflush(out) != 0 || ferror(out)) {
        err = "write error";
        return false;
    }
    return true;
}

namespace {

int gif_output(GifFileType *gif, const GifByteType *data, int n) {
    FILE *f = static_cast<FILE *>(gif->UserData);
    return static_cast<int>(fwrite(data, 1, static_cast<size_t>(n), f));
}

std::string gif_error(const char *what, int code) {
    const char *s = GifErrorString(code);
    return std::string("giflib: ") + what + ": " + (s ? s : "unknown error");
}

}  // namespace

GifWriter::~GifWriter() {
    if (gif_) {
        int code = 0;
        EGifCloseFile(static_cast<GifFileType *>(gif_), &code);
    }
}

bool GifWriter::open(FILE *out, ColorMapId map, int cell_px, const Orientation &o,
                     std::string &err) {
    orient_ = o;
    cell_ = cell_px;
    int code = 0;
    GifFileType *gif = EGifOpen(out, gif_output, &code);
    if (!gif) {
        err = gif_error("open", code);
        return false;
    }
    gif_ = gif;
    const auto &table = colormap_table(map);
    GifColorType colours[256];
    for (int i = 0; i < 256; ++i)
        colours[i] = {table[i].r, table[i].g, table[i].b};
    ColorMapObject *cmap = GifMakeMapObject(256, colours);
    if (!cmap) {
        err = "giflib: cannot make the colour map";
        return false;
    }
    EGifSetGifVersion(gif, true);
    int w = o.cols() * cell_, h = o.rows() * cell_;
    int rc = EGifPutScreenDesc(gif, w, h, 8, 0, cmap);
    GifFreeMapObject(cmap);
    if (rc != GIF_OK) {
        err = gif_error("screen", gif->Error);
        return false;
    }
    // Loop for ever.
    static const GifByteType NETSCAPE[] = "NETSCAPE2.0";
    static const GifByteType LOOP[] = {1, 0, 0};
    if (EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) != GIF_OK ||
        EGifPutExtensionBlock(gif, 11, NETSCAPE) != GIF_OK ||
        EGifPutExtensionBlock(gif, 3, LOOP) != GIF_OK || EGifPutExtensionTrailer(gif) != GIF_OK) {
        err = gif_error("loop extension", gif->Error);
        return false;
    }
    row_.resize(static_cast<size_t>(w));
    return true;
}

bool GifWriter::put_pending(unsigned delay_cs, std::string &err) {
    auto *gif = static_cast<GifFileType *>(gif_);
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
    gcb.UserInputFlag = false;
    gcb.DelayTime = static_cast<int>(delay_cs < 2 ? 2 : (delay_cs > 65535 ? 65535 : delay_cs));
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    int w = orient_.cols() * cell_, h = orient_.rows() * cell_;
    if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext) != GIF_OK ||
        EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr) != GIF_OK) {
        err = gif_error("image", gif->Error);
        return false;
    }
    for (int y = 0; y < h; ++y) {
        int r = y / cell_;
        for (int c = 0; c < orient_.cols(); ++c) {
            int mr, mc;
            orient_.to_mat(r, c, mr, mc);
            memset(&row_[static_cast<size_t>(c * cell_)], pending_[mr * COLS + mc],
                   static_cast<size_t>(cell_));
        }
        if (EGifPutLine(gif, row_.data(), w) != GIF_OK) {
            err = gif_error("line", gif->Error);
            return false;
        }
    }
    have_pending_ = false;
    return true;
}

bool GifWriter::add(const std::array<double, CELLS> &values, double lo, double hi, uint64_t time_us,
                    std::string &err) {
    if (!gif_) return false;
    if (have_pending_) {
        if (time_us >= pending_time_ && time_us < pending_time_ + MIN_GAP_US) return true;
        // A time that goes backwards (files joined together) gets the shortest usual delay.
        uint64_t gap = time_us >= pending_time_ ? time_us - pending_time_ : MIN_GAP_US;
        if (!put_pending(static_cast<unsigned>((gap + 5000) / 10000), err)) return false;
    }
    for (int i = 0; i < CELLS; ++i)
        pending_[i] = colormap_index(values[i], lo, hi);
    pending_time_ = time_us;
    have_pending_ = true;
    return true;
}

bool GifWriter::close(std::string &err) {
    if (!gif_) return true;
    bool ok = true;
    if (have_pending_) ok = put_pending(MIN_GAP_US / 10000, err);
    int code = 0;
    if (EGifCloseFile(static_cast<GifFileType *>(gif_), &code) != GIF_OK && ok) {
        err = gif_error("close", code);
        ok = false;
    }
    gif_ = nullptr;
    return ok;
}

}  // namespace padview
