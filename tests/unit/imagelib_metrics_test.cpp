// Metrics, tare, colour maps and orientation of padview, on small images whose answers are known.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "colormap.h"
#include "metrics.h"
#include "orientation.h"
#include "padview_gen.h"
#include "tare.h"

using namespace matimage;
using namespace matimage_test;

namespace {

int at(int row, int col) {
    return row * COLS + col;
}

TEST(PadviewMetrics, SingleLoadedCell) {
    // Noise at the threshold itself does not count as load.
    Metrics m = compute_metrics(frame_with({{at(3, 12), 100}, {at(20, 1), 10}}), 10);
    EXPECT_EQ(m.total, 100u);
    EXPECT_EQ(m.peak, 100u);
    EXPECT_DOUBLE_EQ(m.mean, 100.0);
    EXPECT_EQ(m.loaded, 1);
    ASSERT_TRUE(m.has_cop);
    EXPECT_DOUBLE_EQ(m.cop_row, 3.0);
    EXPECT_DOUBLE_EQ(m.cop_col, 12.0);
    // All load on the right: SI = (0 - 100) / 50 * 100.
    EXPECT_DOUBLE_EQ(m.si, -200.0);
    EXPECT_DOUBLE_EQ(m.front_pct, 100.0);
}

TEST(PadviewMetrics, SymmetricPairsBalanceAndSplitFrontRear) {
    // Left and right mirror each other; the rear pair carries three times the front pair.
    Metrics m = compute_metrics(
        frame_with({{at(10, 2), 50}, {at(10, 13), 50}, {at(20, 7), 150}, {at(20, 8), 150}}), 10);
    EXPECT_EQ(m.total, 400u);
    EXPECT_EQ(m.loaded, 4);
    EXPECT_DOUBLE_EQ(m.mean, 100.0);
    EXPECT_EQ(m.left, 200u);
    EXPECT_EQ(m.right, 200u);
    EXPECT_DOUBLE_EQ(m.si, 0.0);
    EXPECT_DOUBLE_EQ(m.cop_col, 7.5);
    EXPECT_DOUBLE_EQ(m.cop_row, (10 * 100 + 20 * 300) / 400.0);
    EXPECT_DOUBLE_EQ(m.front_pct, 25.0);
}

TEST(PadviewMetrics, AllZeroHasNoCentreAndNoBalance) {
    Metrics m = compute_metrics(Frame{}, 0);
    EXPECT_EQ(m.total, 0u);
    EXPECT_EQ(m.peak, 0u);
    EXPECT_EQ(m.loaded, 0);
    EXPECT_DOUBLE_EQ(m.mean, 0.0);
    EXPECT_FALSE(m.has_cop);
}

TEST(PadviewMetrics, RateCountsOnlyTheLastSecond) {
    FpsMeter fps;
    for (int k = 0; k < 50; ++k)
        fps.add(1000000 + k * 40000);  // 25 per second for 2 s
    EXPECT_DOUBLE_EQ(fps.fps(1000000 + 49 * 40000), 25.0);
    EXPECT_DOUBLE_EQ(fps.fps(10000000), 0.0);
}

TEST(PadviewTare, SubtractsEachCellsMedianNeverBelowZero) {
    Tare t(3);
    Frame a = frame_with({{0, 2}, {1, 100}, {2, 30}});
    Frame b = frame_with({{0, 30}, {2, 30}});
    Frame c = frame_with({{0, 6}, {2, 31}});
    EXPECT_FALSE(t.apply(a));
    EXPECT_FALSE(t.apply(b));
    EXPECT_TRUE(t.collecting());
    EXPECT_FALSE(t.apply(c));
    EXPECT_FALSE(t.collecting());
    EXPECT_EQ(t.baseline()[0], 6);  // the median; the mean would be 12
    EXPECT_EQ(t.baseline()[1], 0);
    EXPECT_EQ(t.baseline()[2], 30);

    Frame later = frame_with({{0, 10}, {1, 5}, {2, 3}});
    EXPECT_TRUE(t.apply(later));
    EXPECT_EQ(later[0], 4);
    EXPECT_EQ(later[1], 5);
    EXPECT_EQ(later[2], 0);  // 3 - 30 stays at zero
}

TEST(PadviewTare, EvenCountTakesTheMiddleTwoAndZeroIsOff) {
    Tare t(4);
    for (uint16_t v : {10, 1, 3, 2}) {
        Frame f = frame_with({{5, v}});
        t.apply(f);
    }
    EXPECT_EQ(t.baseline()[5], 2);  // (2 + 3) / 2
    Tare off(0);
    Frame f = ramp(3);
    EXPECT_TRUE(off.apply(f));
    EXPECT_EQ(f, ramp(3));
}

TEST(PadviewColorMap, EndPointsAndScale) {
    struct End {
        ColorMapId id;
        Rgb low, high;
    };
    for (const End &e : {End{ColorMapId::VIRIDIS, {68, 1, 84}, {253, 231, 37}},
                         End{ColorMapId::INFERNO, {0, 0, 4}, {252, 255, 164}},
                         End{ColorMapId::CLINICAL, {0, 0, 140}, {210, 0, 0}}}) {
        SCOPED_TRACE(static_cast<int>(e.id));
        EXPECT_EQ(colormap_table(e.id)[colormap_index(0, 0, 100)], e.low);
        EXPECT_EQ(colormap_table(e.id)[colormap_index(-5, 0, 100)], e.low);
        EXPECT_EQ(colormap_table(e.id)[colormap_index(100, 0, 100)], e.high);
        EXPECT_EQ(colormap_table(e.id)[colormap_index(1e9, 0, 100)], e.high);
    }
    EXPECT_EQ(colormap_index(50, 0, 100), 128);
    EXPECT_EQ(colormap_index(150, 100, 200), 128);
    EXPECT_EQ(colormap_index(5, 7, 7), 0);  // empty scale: no division by zero
    // The banded scale changes colour in steps, not at every index.
    const auto &clin = colormap_table(ColorMapId::CLINICAL);
    int changes = 0;
    for (int i = 1; i < 256; ++i)
        changes += !(clin[i] == clin[i - 1]);
    EXPECT_EQ(changes, 9);
}

TEST(PadviewColorMap, NearestXtermColours) {
    EXPECT_EQ(rgb_to_xterm256({0, 0, 0}), 16);
    EXPECT_EQ(rgb_to_xterm256({255, 255, 255}), 231);
    EXPECT_EQ(rgb_to_xterm256({255, 0, 0}), 196);
    EXPECT_EQ(rgb_to_xterm256({128, 128, 128}), 244);
    EXPECT_EQ(rgb_to_xterm256({253, 231, 37}), 220);  // viridis' yellow end
    // The 16 basic colours (xterm's defaults).
    EXPECT_EQ(rgb_to_ansi16({0, 0, 0}), 0);
    EXPECT_EQ(rgb_to_ansi16({255, 255, 255}), 15);
    EXPECT_EQ(rgb_to_ansi16({250, 10, 10}), 9);
    EXPECT_EQ(rgb_to_ansi16({0, 0, 140}), 4);
}

// Relative luminance of a colour (Rec. 709 primaries, linear light).
double luminance(Rgb c) {
    auto lin = [](uint8_t v) {
        double x = v / 255.0;
        return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
}

TEST(PadviewColorMap, PaletteRenderingKeepsTheMapsRisingLightness) {
    // viridis and inferno rise in lightness from end to end; their 256-colour renderings must not
    // turn darker on the way up (a darker step reads as a lower pressure).
    for (auto [id, slack] : {std::pair{ColorMapId::VIRIDIS, 0.001}, {ColorMapId::INFERNO, 0.01}}) {
        const auto &t = colormap_xterm_table(id);
        double worst = 0;
        for (int i = 1; i < 256; ++i)
            worst =
                std::max(worst, luminance(xterm256_rgb(t[i - 1])) - luminance(xterm256_rgb(t[i])));
        EXPECT_LT(worst, slack) << static_cast<int>(id);
        EXPECT_GE(t[0], 16);  // never one of the theme's own 16 colours
    }
}

TEST(PadviewOrientation, RotationsAndMirrorMapCellsBothWays) {
    struct Case {
        int rotate;
        bool mirror;
        int r, c;  // where mat cell (27, 0) is shown
    };
    for (const Case &k : {Case{0, false, 27, 0}, Case{90, false, 0, 0}, Case{180, false, 0, 15},
                          Case{270, false, 15, 27}, Case{0, true, 27, 15}, Case{90, true, 0, 27}}) {
        SCOPED_TRACE(std::to_string(k.rotate) + (k.mirror ? " mirrored" : ""));
        Orientation o{k.rotate, k.mirror};
        int r, c;
        o.to_display(27, 0, r, c);
        EXPECT_EQ(r, k.r);
        EXPECT_EQ(c, k.c);
        for (int dr = 0; dr < o.rows(); ++dr) {
            for (int dc = 0; dc < o.cols(); ++dc) {
                int mr, mc, br, bc;
                o.to_mat(dr, dc, mr, mc);
                o.to_display(mr, mc, br, bc);
                ASSERT_EQ(br, dr);
                ASSERT_EQ(bc, dc);
            }
        }
    }
}

}  // namespace
