// padview's PNG and GIF output, decoded again with the libraries and checked at known pixels.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstring>

#include "calibration.h"
#include "image.h"
#include "padview_gen.h"

using namespace padview;
using namespace matimage_test;

namespace {

struct Decoded {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    Rgb at(int x, int y) const {
        const uint8_t *p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
        return {p[0], p[1], p[2]};
    }
};

std::string to_memory(const std::function<bool(FILE *)> &write) {
    char *buf = nullptr;
    size_t len = 0;
    FILE *mem = open_memstream(&buf, &len);
    EXPECT_NE(mem, nullptr);
    EXPECT_TRUE(write(mem));
    fclose(mem);
    std::string s(buf, len);
    free(buf);
    return s;
}

Decoded decode_png(const std::string &bytes) {
    png_image img;
    memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    Decoded d;
    if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) return d;
    img.format = PNG_FORMAT_RGB;
    d.width = static_cast<int>(img.width), d.height = static_cast<int>(img.height);
    d.rgb.resize(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, d.rgb.data(), 0, nullptr)) d.width = d.height = 0;
    return d;
}

std::array<double, CELLS> map_of(const Frame &f) {
    std::array<double, CELLS> m{};
    for (int i = 0; i < CELLS; ++i)
        m[i] = f[i];
    return m;
}

// Centre pixel of display cell (r, c).
Rgb cell_pixel(const Decoded &d, const MapLayout &l, int r, int c) {
    return d.at(l.margin + c * l.cell + l.cell / 2, l.margin + r * l.cell + l.cell / 2);
}

TEST(PadviewPng, MapDecodesWithCellsBarAndScale) {
    const auto &viridis = colormap_table(ColorMapId::VIRIDIS);
    Frame f = frame_with({{0, 200}, {5 * COLS + 3, 100}});
    const int cell = 12;
    for (int rotate : {0, 180}) {
        SCOPED_TRACE(rotate);
        Orientation o{rotate, false};
        Image img = draw_map(map_of(f), 0, 200, ColorMapId::VIRIDIS, cell, o);
        std::string err;
        std::string png = to_memory([&](FILE *out) { return write_png(out, img, err); });
        Decoded d = decode_png(png);
        ASSERT_EQ(d.width, img.width);
        ASSERT_EQ(d.height, img.height);
        MapLayout l = map_layout(cell);
        EXPECT_EQ(d.height, ROWS * cell + 2 * l.margin);
        bool turned = rotate == 180;
        EXPECT_EQ(cell_pixel(d, l, turned ? 27 : 0, turned ? 15 : 0), viridis[255]);
        EXPECT_EQ(cell_pixel(d, l, turned ? 22 : 5, turned ? 12 : 3), viridis[128]);
        EXPECT_EQ(cell_pixel(d, l, turned ? 0 : 27, turned ? 0 : 15), viridis[0]);
        // The square cell ends exactly at its edge.
        EXPECT_EQ(d.at(l.margin + cell - 1, l.margin + cell - 1),
                  turned ? viridis[0] : viridis[255]);
        EXPECT_EQ(d.at(l.margin + cell, l.margin), viridis[0]);

        // Colour bar beside the grid: high end at the top, low end at the bottom.
        int bar_x = l.margin + COLS * cell + l.margin + l.bar_w / 2;
        EXPECT_EQ(d.at(bar_x, l.margin), viridis[255]);
        EXPECT_EQ(d.at(bar_x, l.margin + ROWS * cell - 1), viridis[0]);
        // The scale's digits are drawn in white to the right of the bar, top and bottom.
        auto white_in_rows = [&](int y0, int y1) {
            int n = 0;
            for (int y = y0; y < y1; ++y)
                for (int x = bar_x + l.bar_w; x < d.width; ++x)
                    n += d.at(x, y) == Rgb{255, 255, 255};
            return n;
        };
        EXPECT_GT(white_in_rows(l.margin, l.margin + 5 * l.font_scale), 0);
        EXPECT_GT(white_in_rows(l.margin + ROWS * cell - 5 * l.font_scale, l.margin + ROWS * cell),
                  0);
        EXPECT_EQ(white_in_rows(l.margin + 6 * l.font_scale, l.margin + 10 * l.font_scale), 0);
    }
}

TEST(PadviewPng, DigitsOfTheBuiltInFont) {
    Image img(20, 6, {0, 0, 0});
    draw_text(img, 0, 0, "1-", 1, {255, 255, 255});
    // "1": top row is the middle column only; the dash sits in the middle row of the next glyph.
    EXPECT_EQ(img.at(0, 0), (Rgb{0, 0, 0}));
    EXPECT_EQ(img.at(1, 0), (Rgb{255, 255, 255}));
    EXPECT_EQ(img.at(4, 2), (Rgb{255, 255, 255}));
    EXPECT_EQ(img.at(4, 0), (Rgb{0, 0, 0}));
}

struct GifInput {
    const std::string *bytes;
    size_t pos;
};

int gif_read(GifFileType *gif, GifByteType *buf, int n) {
    auto *in = static_cast<GifInput *>(gif->UserData);
    size_t k = std::min(static_cast<size_t>(n), in->bytes->size() - in->pos);
    memcpy(buf, in->bytes->data() + in->pos, k);
    in->pos += k;
    return static_cast<int>(k);
}

TEST(PadviewGif, FramesStreamOutWithDelaysAndCloseFramesDropped) {
    GifWriter w;
    std::string err;
    const int cell = 3;
    std::string gif = to_memory([&](FILE *out) {
        if (!w.open(out, ColorMapId::INFERNO, cell, Orientation{}, err)) return false;
        bool ok = w.add(to_units(frame_with({{0, 100}}), nullptr), 0, 100, 0, err);
        ok = ok && w.add(to_units(frame_with({{1, 100}}), nullptr), 0, 100, 10000,
                         err);  // too close: dropped
        ok = ok && w.add(to_units(frame_with({{447, 50}}), nullptr), 0, 100, 100000, err);
        return ok && w.close(err);
    });
    ASSERT_TRUE(err.empty()) << err;

    GifInput in{&gif, 0};
    int code = 0;
    GifFileType *g = DGifOpen(&in, gif_read, &code);
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(DGifSlurp(g), GIF_OK);
    EXPECT_EQ(g->SWidth, COLS * cell);
    EXPECT_EQ(g->SHeight, ROWS * cell);
    ASSERT_EQ(g->ImageCount, 2);
    const GifByteType *first = g->SavedImages[0].RasterBits;
    const GifByteType *second = g->SavedImages[1].RasterBits;
    EXPECT_EQ(first[0], 255);
    EXPECT_EQ(first[cell], 0);  // cell 1 of the dropped image does not appear
    EXPECT_EQ(second[(ROWS * cell - 1) * COLS * cell + COLS * cell - 1], 128);
    GraphicsControlBlock gcb;
    ASSERT_EQ(DGifSavedExtensionToGCB(g, 0, &gcb), GIF_OK);
    EXPECT_EQ(gcb.DelayTime, 10);  // 100 ms until the next image kept
    const GifColorType top = g->SColorMap->Colors[255];
    const Rgb want = colormap_table(ColorMapId::INFERNO)[255];
    EXPECT_EQ((Rgb{top.Red, top.Green, top.Blue}), want);
    DGifCloseFile(g, &code);
}

}  // namespace
