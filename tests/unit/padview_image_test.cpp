// padview's PNG and GIF output, decoded again with the libraries and checked at known pixels.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "calibration.h"
#include "gif_writer.h"
#include "image.h"
#include "metrics.h"
#include "padview_gen.h"
#include "summary.h"

using namespace padview;
using namespace matimage_test;

namespace {

// Pixels are packed row by row, three bytes each, with no padding between rows. A width and height
// of 0 mean that decoding failed; rgb may then be empty, so callers compare the size before they
// use at(), which checks no bounds.
struct Decoded {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    Rgb at(int x, int y) const {
        const uint8_t *p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
        return {p[0], p[1], p[2]};
    }
};

// Runs a writer against an in-memory stream and returns the bytes it produced. A writer that
// returns false is recorded as a test failure, but the bytes written so far still come back.
std::string to_memory(const std::function<bool(FILE *)> &write) {
    char *buf = nullptr;
    size_t len = 0;
    FILE *mem = open_memstream(&buf, &len);
    EXPECT_NE(mem, nullptr);
    EXPECT_TRUE(write(mem));
    // open_memstream guarantees buf and len only after a flush or close, so the stream is closed
    // before the string is built. The buffer then belongs to the caller, hence the free below.
    fclose(mem);
    std::string s(buf, len);
    free(buf);
    return s;
}

Decoded decode_png(const std::string &bytes) {
    png_image img;
    // libpng's simplified API wants the whole struct zeroed and the version set before the read
    // begins.
    memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    Decoded d;
    if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) return d;
    // The format must be chosen between begin and finish: it makes libpng convert whatever the
    // file stores to 8-bit RGB, and PNG_IMAGE_SIZE below is computed from it.
    img.format = PNG_FORMAT_RGB;
    d.width = static_cast<int>(img.width), d.height = static_cast<int>(img.height);
    d.rgb.resize(PNG_IMAGE_SIZE(img));
    // Row stride 0 means tightly packed rows, which is the layout at() indexes. A failed read
    // clears the size so that it can't pass for a picture.
    if (!png_image_finish_read(&img, nullptr, d.rgb.data(), 0, nullptr)) d.width = d.height = 0;
    return d;
}

std::array<double, CELLS> map_of(const Frame &f) {
    std::array<double, CELLS> m{};
    for (int i = 0; i < CELLS; ++i)
        m[i] = f[i];
    return m;
}

// The font the pictures use (installed with the build's packages).
const Font &test_font() {
    static Font font;
    // Set before the search, so a search that finds no font is not repeated by each test; the font
    // then stays unloaded and the tests stop at their ok() assertion.
    static bool tried = false;
    if (!tried) {
        tried = true;
        for (const std::string &path : font_candidates(getenv("PADVIEW_FONT"))) {
            FILE *f = fopen(path.c_str(), "rb");
            if (!f) continue;
            std::vector<uint8_t> bytes;
            uint8_t buf[65536];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, f)) > 0)
                bytes.insert(bytes.end(), buf, buf + n);
            fclose(f);
            std::string err;
            // The first candidate that both opens and loads wins. A file that opens but doesn't
            // load only moves the search on, and its error text is dropped.
            if (font.load(std::move(bytes), err)) break;
        }
    }
    return font;
}

// Pixels that are text (light, not the background and not a map colour) in a rectangle.
int text_pixels(const Decoded &d, int x0, int y0, int x1, int y1) {
    // The rectangle is half-open (x1 and y1 are outside) and is clipped to the picture, so callers
    // may pass bounds beyond its edges.
    int n = 0;
    for (int y = std::max(0, y0); y < std::min(d.height, y1); ++y)
        for (int x = std::max(0, x0); x < std::min(d.width, x1); ++x) {
            Rgb c = d.at(x, y);
            n += c.r > 120 && c.r == c.g && c.g == c.b;
        }
    return n;
}

// Rows of text (runs of rows with text pixels) in a column band.
int text_rows(const Decoded &d, int x0, int x1, int y0, int y1) {
    int rows = 0;
    bool in = false;
    for (int y = y0; y < y1; ++y) {
        bool any = text_pixels(d, x0, y, x1, y + 1) > 0;
        // Counts only the step from a row without text to one with text: blank, text, text, blank,
        // text gives 2. Two lines of text with no blank pixel row between them would count as one.
        rows += any && !in;
        in = any;
    }
    return rows;
}

// Samples the middle of a cell, away from its borders. The row and column are those of the picture
// as drawn, after any turn. With 12-pixel cells, row 5 column 3 is read 42 pixels right of and 66
// below the grid's corner.
Rgb cell_pixel(const Decoded &d, const PictureLayout &l, int r, int c) {
    return d.at(l.grid_x + c * l.cell + l.cell / 2, l.grid_y + r * l.cell + l.cell / 2);
}

TEST(PadviewPng, PictureHasTitleScaleEdgesMetricsAndItsCells) {
    ASSERT_TRUE(test_font().ok()) << "DejaVu Sans (fonts-dejavu-core) is needed";
    const auto &viridis = colormap_table(ColorMapId::VIRIDIS);
    // On the scale 0 to 200 the first cell is the top colour, entry 255. The 100 at row 5, column
    // 3 lies at 127.5 and is expected as entry 128.
    Frame f = frame_with({{0, 200}, {5 * COLS + 3, 100}});
    PictureText text{"Peak pressure", "2026-12-18 10:00 UTC  kPa", "peak 200.0 kPa  load 12 N"};
    for (int rotate : {0, 180}) {
        SCOPED_TRACE(rotate);
        PictureStyle style{ColorMapId::VIRIDIS, 12, Orientation{rotate, false}, "kPa", 0,
                           &test_font()};
        Image img = draw_picture(map_of(f), 0, 200, style, text);
        std::string err;
        Decoded d = decode_png(to_memory([&](FILE *out) { return write_png(out, img, err); }));
        // Also catches a failed decode, whose width is 0, before any pixel is looked up in an
        // empty buffer.
        ASSERT_EQ(d.width, img.width);
        ASSERT_EQ(d.height, img.height);
        PictureLayout l = picture_layout(style, text);
        EXPECT_EQ(l.grid_h, ROWS * 12);
        bool turned = rotate == 180;
        EXPECT_EQ(cell_pixel(d, l, turned ? 27 : 0, turned ? 15 : 0), viridis[255]);
        // A half turn sends row r, column c to row 27 - r, column 15 - c, so 5, 3 appears at 22,
        // 12.
        EXPECT_EQ(cell_pixel(d, l, turned ? 22 : 5, turned ? 12 : 3), viridis[128]);
        EXPECT_EQ(cell_pixel(d, l, turned ? 0 : 27, turned ? 0 : 15), viridis[0]);
        // Square cells that end exactly at their edge.
        EXPECT_EQ(d.at(l.grid_x + 11, l.grid_y + 11), turned ? viridis[0] : viridis[255]);
        // One pixel further right the next cell begins. It holds zero in both orientations, so one
        // expected colour serves both.
        EXPECT_EQ(d.at(l.grid_x + 12, l.grid_y), viridis[0]);
        // The colour bar: high end on top.
        EXPECT_EQ(d.at(l.bar_x + l.bar_w / 2, l.bar_y), viridis[255]);
        EXPECT_EQ(d.at(l.bar_x + l.bar_w / 2, l.bar_y + l.bar_h - 1), viridis[0]);
        // Text where the layout puts it: title, date line, the unit and five scale labels, the
        // metrics line; none between the date line and the edge name.
        EXPECT_GT(text_pixels(d, 0, l.title_y, d.width, l.sub_y), 20);
        EXPECT_GT(text_pixels(d, 0, l.sub_y, d.width, l.sub_y + l.text_px), 20);
        // The band starts half a text height above the bar, so that a label centred on the bar's
        // top end is counted, while the unit above it is checked separately.
        EXPECT_EQ(text_rows(d, l.label_x, d.width, l.bar_y - l.text_px / 2 - 1,
                            l.bar_y + l.bar_h + l.text_px),
                  5);
        EXPECT_GT(text_pixels(d, l.bar_x, l.edge_top_y, d.width, l.bar_y), 5);  // "kPa"
        EXPECT_GT(text_pixels(d, 0, l.metrics_y, d.width, d.height), 20);
        EXPECT_EQ(text_pixels(d, 0, l.sub_y + l.text_px + 2, l.grid_x, l.edge_top_y), 0);
        // The edges named: above and below the grid, and at both sides.
        EXPECT_GT(text_pixels(d, l.grid_x, l.edge_top_y, l.grid_x + l.grid_w, l.grid_y), 10);
        EXPECT_GT(text_pixels(d, l.grid_x, l.edge_bottom_y, l.grid_x + l.grid_w,
                              l.edge_bottom_y + l.text_px + 4),
                  10);
        EXPECT_GT(text_pixels(d, 0, l.grid_y, l.grid_x, l.grid_y + l.grid_h), 10);
        EXPECT_GT(text_pixels(d, l.edge_right_x, l.grid_y, l.bar_x, l.grid_y + l.grid_h), 10);
    }
}

TEST(PadviewPng, EdgesAreNamedAsThePictureIsTurned) {
    struct Case {
        int rotate;
        bool mirror;
        const char *top, *right, *bottom, *left;
    } cases[] = {
        {0, false, "front", "right", "rear", "left"},
        {90, false, "left", "front", "right", "rear"},
        {180, false, "rear", "left", "front", "right"},
        {270, false, "right", "rear", "left", "front"},
        {0, true, "front", "left", "rear", "right"},
    };
    // Sides are numbered clockwise from the top: 0 top, 1 right, 2 bottom, 3 left. A turn of 90
    // brings the front edge to the right, so the picture turns clockwise; mirroring swaps left and
    // right only.
    for (const Case &c : cases) {
        Orientation o{c.rotate, c.mirror};
        SCOPED_TRACE(std::to_string(c.rotate) + (c.mirror ? " mirrored" : ""));
        EXPECT_STREQ(edge_name(o, 0), c.top);
        EXPECT_STREQ(edge_name(o, 1), c.right);
        EXPECT_STREQ(edge_name(o, 2), c.bottom);
        EXPECT_STREQ(edge_name(o, 3), c.left);
    }
}

TEST(PadviewPng, ClinicalMapLabelsEveryBandAndGreysCellsWithoutContact) {
    ASSERT_TRUE(test_font().ok());
    PictureStyle style{ColorMapId::CLINICAL, 16, Orientation{}, "kPa", 0.5, &test_font()};
    PictureText text{"Mean pressure", "date", ""};
    // Cells not set below stay 0, under the 0.5 threshold, and so must be drawn as NO_CONTACT too;
    // cell 3 stands for them.
    std::array<double, CELLS> v{};
    v[0] = 0.4;  // below the contact threshold: neutral
    v[1] = 0.6;  // just above: the lowest band
    v[2] = 40;   // the top band
    Image img = draw_picture(v, 0, 40, style, text);
    std::string err;
    Decoded d = decode_png(to_memory([&](FILE *out) { return write_png(out, img, err); }));
    PictureLayout l = picture_layout(style, text);
    const auto &clin = colormap_table(ColorMapId::CLINICAL);
    EXPECT_EQ(cell_pixel(d, l, 0, 0), NO_CONTACT);
    EXPECT_EQ(cell_pixel(d, l, 0, 1), clin[0]);
    EXPECT_EQ(cell_pixel(d, l, 0, 2), clin[255]);
    EXPECT_EQ(cell_pixel(d, l, 0, 3), NO_CONTACT);
    // If a band shared the neutral colour, the checks above could not tell contact from no
    // contact.
    for (const Rgb &band : clin)
        EXPECT_FALSE(band == NO_CONTACT);
    // Ten bands, eleven edges, each with its value.
    EXPECT_EQ(text_rows(d, l.label_x, d.width, l.bar_y - l.text_px / 2 - 1,
                        l.bar_y + l.bar_h + l.text_px),
              11);
    EXPECT_EQ(l.metrics_y, -1);  // no metrics line asked for
    // Ten equal bands over 0 to 40 are 4 wide, so the second edge is 4.
    EXPECT_EQ(scale_ticks(ColorMapId::CLINICAL, 0, 40)[1], 4);
}

// Borrows the string, which must outlive the GIF handle. pos never passes the end, which keeps the
// subtraction in gif_read from wrapping.
struct GifInput {
    const std::string *bytes;
    size_t pos;
};

// The read callback for giflib: copies at most n bytes and returns a short count, finally 0, once
// the data runs out.
int gif_read(GifFileType *gif, GifByteType *buf, int n) {
    auto *in = static_cast<GifInput *>(gif->UserData);
    size_t k = std::min(static_cast<size_t>(n), in->bytes->size() - in->pos);
    memcpy(buf, in->bytes->data() + in->pos, k);
    in->pos += k;
    return static_cast<int>(k);
}

// Decodes all images at once into SavedImages. The handle keeps the address of in, so in must live
// until the caller closes it with DGifCloseFile; a null result has already been closed.
GifFileType *open_gif(GifInput &in) {
    int code = 0;
    GifFileType *g = DGifOpen(&in, gif_read, &code);
    if (g && DGifSlurp(g) != GIF_OK) {
        DGifCloseFile(g, &code);
        return nullptr;
    }
    return g;
}

TEST(PadviewGif, OneScaleAColourBarAndDelaysFromTheTimes) {
    ASSERT_TRUE(test_font().ok());
    GifWriter w;
    std::string err;
    // The threshold of 10 does not grey anything with this map: empty cells are expected below as
    // the lowest colour.
    PictureStyle style{ColorMapId::INFERNO, 3, Orientation{}, "raw values", 10, &test_font()};
    PictureText text{"Pressure over the run", "date", ""};
    std::string gif = to_memory([&](FILE *out) {
        if (!w.open(out, style, err)) return false;
        bool ok = w.add(map_of(frame_with({{0, 100}})), 0, err);
        // Times are in microseconds, so this image comes 10 ms after the first. Dropping it is no
        // error: add still returns true.
        ok = ok && w.add(map_of(frame_with({{1, 100}})), 10000, err);  // too close: dropped
        ok = ok && w.add(map_of(frame_with({{447, 50}})), 100000, err);
        ok = ok && w.add(map_of(frame_with({{447, 25}})), 100000 + 86400000000ull * 800, err);
        // One scale for all: the first image's 100 is the top even though later ones are lower.
        return ok && w.close(0, 100, text, err);
    });
    ASSERT_TRUE(err.empty()) << err;
    GifInput in{&gif, 0};
    GifFileType *g = open_gif(in);
    ASSERT_NE(g, nullptr);
    PictureLayout l = picture_layout(style, text);
    EXPECT_EQ(g->SWidth, l.width);
    EXPECT_EQ(g->SHeight, l.height);
    // Four images were added and one was dropped.
    ASSERT_EQ(g->ImageCount, 3);
    auto colour = [&](int entry) {
        const GifColorType c = g->SColorMap->Colors[entry];
        return Rgb{c.Red, c.Green, c.Blue};
    };
    const auto &inferno = colormap_table(ColorMapId::INFERNO);
    // The first image is the whole picture: the bar's top and bottom, text beside it.
    const SavedImage &first = g->SavedImages[0];
    // first_at uses the layout's width as its row stride, so the image must have exactly that
    // width.
    ASSERT_EQ(first.ImageDesc.Width, l.width);
    auto first_at = [&](int x, int y) { return colour(first.RasterBits[y * l.width + x]); };
    EXPECT_EQ(first_at(l.bar_x + 1, l.bar_y), inferno[255]);
    EXPECT_EQ(first_at(l.bar_x + 1, l.bar_y + l.bar_h - 1), inferno[0]);
    EXPECT_EQ(first_at(l.grid_x + 1, l.grid_y + 1), inferno[255]);
    int light = 0;
    for (int y = l.title_y; y < l.sub_y; ++y)
        for (int x = 0; x < l.width; ++x)
            light += first_at(x, y).r > 150;
    EXPECT_GT(light, 20);  // the title
    // The others are the grid alone, on the same scale.
    for (int k : {1, 2}) {
        const SavedImage &im = g->SavedImages[k];
        EXPECT_EQ(im.ImageDesc.Left, l.grid_x);
        EXPECT_EQ(im.ImageDesc.Top, l.grid_y);
        ASSERT_EQ(im.ImageDesc.Width, l.grid_w);
        // The grid's bottom right pixel, which belongs to cell 447. On the scale 0 to 100 its 50
        // lies at 127.5, entry 128, and its 25 at 63.75, entry 64.
        int last = (l.grid_h - 1) * l.grid_w + l.grid_w - 1;
        EXPECT_EQ(colour(im.RasterBits[last]), inferno[k == 1 ? 128 : 64]) << k;
        EXPECT_EQ(colour(im.RasterBits[0]), inferno[0]);  // the dropped image's cell stays out
    }
    GraphicsControlBlock gcb;
    ASSERT_EQ(DGifSavedExtensionToGCB(g, 0, &gcb), GIF_OK);
    EXPECT_EQ(gcb.DelayTime, 10);  // 100 ms until the next image kept
    ASSERT_EQ(DGifSavedExtensionToGCB(g, 1, &gcb), GIF_OK);
    // 800 days are 6,912,000,000 hundredths of a second, too many even for 32 bits, while the GIF
    // delay field has 16.
    EXPECT_EQ(gcb.DelayTime, 65535);  // 800 days: the longest delay, not a wrapped one
    int code = 0;
    DGifCloseFile(g, &code);
}

// Delays are in hundredths of a second, rounded to the nearest and held within 2 to 65535. 14999
// µs rounds to 1 and is raised to 2; 655349999 µs is 65534.9999 and must round up. UINT64_MAX
// would wrap if half a unit were added before dividing.
TEST(PadviewGif, DelaysAreClampedAndAnEmptyRunWritesNothing) {
    struct {
        uint64_t gap_us;
        unsigned cs;
    } cases[] = {{0, 2},
                 {14999, 2},
                 {40000, 4},
                 {104999, 10},
                 {655349999, 65535},
                 {1ull << 40, 65535},
                 {UINT64_MAX, 65535}};
    for (auto c : cases)
        EXPECT_EQ(GifWriter::delay_cs(c.gap_us), c.cs) << c.gap_us;
    GifWriter w;
    std::string err;
    std::string gif = to_memory([&](FILE *out) {
        // With no image added, both calls succeed and yet no byte may appear, so open must not
        // write a header of its own.
        return w.open(out, PictureStyle{}, err) && w.close(0, 1, PictureText{}, err);
    });
    EXPECT_TRUE(gif.empty());
}

}  // namespace

namespace {

// The metrics line of the summary pictures, from the shared library's figures of a map: raw,
// calibrated (1 kPa per 100 raw, cells of 10 x 20 mm) and empty.
TEST(PadviewSummary, MetricsLineOfAMapInItsUnit) {
    Calibration cal;
    std::string err;
    ASSERT_TRUE(cal.set({{0, 0}, {4000, 40}}, 10, 20, err)) << err;
    std::array<double, CELLS> raw{};
    // The 10 equals the threshold passed below and doesn't count, so contact means strictly above
    // it.
    raw[2 * COLS + 1] = 1000, raw[20 * COLS + 12] = 3000, raw[5] = 10;  // 10: no contact
    std::array<double, CELLS> kpa{};
    kpa[2 * COLS + 1] = 10, kpa[20 * COLS + 12] = 30, kpa[5] = 0.5;
    // Rows and columns count from 0 and are weighted by value: (2 x 1000 + 20 x 3000) / 4000 =
    // 15.5 and (1 x 1000 + 12 x 3000) / 4000 = 9.25, printed as 9.2.
    EXPECT_EQ(map_summary(compute_metrics(raw, 10, nullptr)),
              "peak 3000.0  mean 2000.0  total 4000  contact 2 cells  centre of pressure row "
              "15.5 col 9.2");
    // The map is already in kPa and is not converted again. Each cell covers 2 square centimetres,
    // so two make 4, and 40 kPa in total over 200 square millimetres per cell gives 8 N.
    EXPECT_EQ(map_summary(compute_metrics(kpa, 0.8, &cal)),
              "peak 30.0 kPa  mean 20.0 kPa  load 8 N  contact 4 cm\xc2\xb2  centre of pressure "
              "row 15.5 col 9.2");
    // With no cell in contact there is no sum to divide by, so the line is a fixed text instead of
    // figures.
    EXPECT_EQ(map_summary(compute_metrics(std::array<double, CELLS>{}, 10, nullptr)), "no contact");
}

}  // namespace
