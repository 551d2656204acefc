// Metrics, tare, colour maps and orientation of padview, on small images whose answers are known.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "calibration.h"
#include "colormap.h"
#include "image_generator.h"
#include "metrics.h"
#include "orientation.h"
#include "padview_gen.h"
#include "tare.h"
#include "unit_tare.h"

using namespace matimage;
using namespace matimage_test;

namespace {

int at(int row, int col) {
    return row * COLS + col;
}

// A raw image's values as compute_metrics takes them (no calibration: the unit is raw).
Values raw_values(const Frame &f) {
    return to_units(f, nullptr);
}

TEST(PadviewMetrics, SingleLoadedCell) {
    // Noise at the threshold itself does not count as load.
    Metrics m = compute_metrics(raw_values(frame_with({{at(3, 12), 100}, {at(20, 1), 10}})), 10);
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
        raw_values(
            frame_with({{at(10, 2), 50}, {at(10, 13), 50}, {at(20, 7), 150}, {at(20, 8), 150}})),
        10);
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
    Metrics m = compute_metrics(Values{}, 0);
    EXPECT_EQ(m.total, 0u);
    EXPECT_EQ(m.peak, 0u);
    EXPECT_EQ(m.loaded, 0);
    EXPECT_DOUBLE_EQ(m.mean, 0.0);
    EXPECT_FALSE(m.has_cop);
}

// A tared saddle in kPa, 20 x 25 mm cells (5 cm², 1 kPa on a cell is 0.5 N): a nose of 12 cells
// at 2 kPa (rows 4-7), seat bones of 40 cells at 20 kPa (rows 18-22), 30 cells of light contact
// at 1.2 kPa around them (rows 14-15), and tared noise of 0.5 kPa on 20 more cells.
struct Saddle {
    Calibration cal;
    Values v{};
    Saddle() {
        std::string err;
        EXPECT_TRUE(cal.set({{0, 0}, {4000, 40}}, 20, 25, err)) << err;
        for (int r = 4; r < 8; ++r)
            for (int c = 6; c < 9; ++c)
                v[at(r, c)] = 2;
        for (int r = 18; r < 23; ++r)
            for (int c = 4; c < 12; ++c)
                v[at(r, c)] = 20;
        for (int r = 14; r < 16; ++r)
            for (int c = 1; c < 16; ++c)
                v[at(r, c)] = 1.2;
        for (int c = 0; c < COLS; ++c)
            v[at(0, c)] = v[at(27, c)] = (c < 10 ? 0.5 : 0);
    }
};

TEST(ImagelibMetrics, SaddleFiguresInKpaNewtonsAndSquareCentimetres) {
    Saddle s;
    Metrics m = compute_metrics(s.v, contact_threshold(&s.cal), &s.cal);
    EXPECT_TRUE(m.calibrated);
    EXPECT_DOUBLE_EQ(m.threshold, DEFAULT_CONTACT_KPA);
    // Light contact counts, tared noise does not: 12 + 40 + 30 cells.
    EXPECT_EQ(m.loaded, 82);
    EXPECT_DOUBLE_EQ(m.area_cm2, 82 * 5.0);
    const double nose = 12 * 2 * 0.5, seat = 40 * 20 * 0.5, light = 30 * 1.2 * 0.5;
    EXPECT_NEAR(m.total, nose + seat + light, 1e-9);
    EXPECT_NEAR(m.front, nose, 1e-9);
    EXPECT_NEAR(m.rear, seat + light, 1e-9);
    EXPECT_NEAR(m.front_pct, 100 * nose / (nose + seat + light), 1e-9);  // about 5.5 %, not 0
    EXPECT_DOUBLE_EQ(m.peak, 20);
    EXPECT_NEAR(m.mean, (12 * 2 + 40 * 20 + 30 * 1.2) / 82.0, 1e-9);
    // The nose has 8 cells left (columns 6-7) and 4 right (8), the light band 14 left (1-7) and
    // 16 right (8-15); the seat bones are even.
    EXPECT_NEAR(m.left - m.right, (8 - 4) * 2 * 0.5 + (14 - 16) * 1.2 * 0.5, 1e-9);
    EXPECT_NEAR(m.cop_row, (nose * 5.5 + 40 * 10.0 * 20 + light * 14.5) / (nose + seat + light),
                1e-9);

    // Without a calibration the raw threshold applies to the same numbers, and the area is a
    // count of cells.
    Metrics raw = compute_metrics(s.v, contact_threshold(nullptr, 1.5), nullptr);
    EXPECT_FALSE(raw.calibrated);
    EXPECT_EQ(raw.loaded, 52);  // nose and seat bones
    EXPECT_DOUBLE_EQ(raw.total, 12 * 2 + 40 * 20);
    EXPECT_DOUBLE_EQ(raw.area_cm2, 0);
}

TEST(ImagelibMetrics, UnitNamesFollowTheCalibration) {
    Saddle s;
    UnitNames cal = unit_names(&s.cal), raw = unit_names(nullptr);
    EXPECT_STREQ(cal.pressure, "kPa");
    EXPECT_STREQ(cal.load, "N");
    EXPECT_STREQ(cal.area, "cm²");
    EXPECT_STREQ(raw.pressure, "raw");
    EXPECT_STREQ(raw.load, "raw");
    EXPECT_EQ(raw.area, nullptr);
    Calibration none;  // an empty calibration is none
    EXPECT_STREQ(unit_names(&none).pressure, "raw");
    EXPECT_DOUBLE_EQ(contact_threshold(&none, 12), 12);
    EXPECT_DOUBLE_EQ(contact_threshold(&s.cal, 12, 1.5), 1.5);
}

TEST(ImagelibMetrics, EmptyMatAfterATareHasNoContactSeatedRiderFullContact) {
    // The simulated mat: unloaded for 200 images after the tare's images, then the rider mounts.
    const Calibration &cal = matsim::simulated_calibration();
    const double threshold = contact_threshold(&cal);
    int saddle = 0;
    for (int i = 0; i < CELLS; ++i)
        saddle += matsim::in_contact(i / COLS, i % COLS);
    for (size_t tare_images : {5u, 25u}) {
        for (uint64_t seed : {1u, 7u, 23u}) {
            SCOPED_TRACE("tare " + std::to_string(tare_images) + " seed " + std::to_string(seed));
            const uint64_t mount = tare_images + 200;
            matsim::ImageGenerator gen(seed, mount);
            Tare tare(tare_images);
            int untared_contact = 0;
            for (uint64_t k = 0; k < mount + matsim::MOUNT_IMAGES + 100; ++k) {
                const matsim::Image raw = gen.frame(k);
                Frame f;
                std::copy(raw.begin(), raw.end(), f.begin());
                if (k == 0)
                    untared_contact = compute_metrics(to_units(f, &cal), threshold, &cal).loaded;
                if (!tare.apply(f)) continue;
                Metrics m = compute_metrics(to_units(f, &cal), threshold, &cal);
                if (k < mount) {
                    ASSERT_EQ(m.loaded, 0) << "image " << k;
                    ASSERT_FALSE(m.has_cop) << "image " << k;
                } else if (k >= mount + matsim::MOUNT_IMAGES) {
                    ASSERT_GE(m.loaded, saddle - 2) << "image " << k;
                    ASSERT_LE(m.loaded, saddle);
                    ASSERT_TRUE(m.has_cop);
                }
            }
            // Without the tare the cover's own pressure would count: the tare has work to do.
            EXPECT_GT(untared_contact, 0);
        }
    }
}

TEST(ImagelibTare, ComesOffInKpaWithACalibration) {
    Calibration cal;
    std::string err;
    // Steep at light pressure: 300 raw for the first kPa, then 3795 raw for 49 kPa.
    ASSERT_TRUE(cal.set({{0, 0}, {300, 1}, {4095, 50}}, 20, 25, err)) << err;
    Frame base = frame_with({{0, 240}, {1, 240}, {2, 240}, {3, 0}});
    // Raw values with the baseline already off: 2000 - 240, 100 - 240 (below it), 240 - 240.
    Frame tared = frame_with({{0, 1760}, {1, 0}, {2, 0}, {3, 900}, {4, 50}});
    Values v = units_of_tared(tared, &base, &cal);
    EXPECT_DOUBLE_EQ(v[0], cal.kpa(2000) - cal.kpa(240));  // 20.83 kPa, not kpa(1760) = 18.85
    EXPECT_GT(v[0] - cal.kpa(1760), 1.9);
    EXPECT_DOUBLE_EQ(v[1], 0);
    EXPECT_DOUBLE_EQ(v[2], 0);
    EXPECT_DOUBLE_EQ(v[3], cal.kpa(900));  // no baseline on that cell
    EXPECT_DOUBLE_EQ(v[4], cal.kpa(50));
    // Without a baseline as to_units; without a calibration the raw difference.
    EXPECT_EQ(units_of_tared(tared, nullptr, &cal), to_units(tared, &cal));
    EXPECT_EQ(units_of_tared(tared, &base, nullptr), to_units(tared, nullptr));
}

TEST(ImagelibTare, SeatedRidersLoadAfterATareMatchesTheModel) {
    // The rider model's own pressures less the cover's (the mean of many unloaded images, where
    // the noise averages out), against what the sensor's raw values give after a tare.
    const Calibration &cal = matsim::simulated_calibration();
    const uint64_t mount = 225;
    matsim::ImageGenerator gen(3, mount);
    Values cover{};
    for (uint64_t k = 0; k < mount; ++k) {
        matsim::Pressures p = gen.pressures(k);
        for (int i = 0; i < CELLS; ++i)
            cover[i] += p[i] / mount;
    }
    Tare tare(25);
    double measured = 0, model = 0;
    for (uint64_t k = 0; k < mount + matsim::MOUNT_IMAGES + 120; ++k) {
        const matsim::Image raw = gen.frame(k);
        Frame f;
        std::copy(raw.begin(), raw.end(), f.begin());
        if (!tare.apply(f) || k < mount + matsim::MOUNT_IMAGES) continue;
        measured += compute_metrics(units_of_tared(f, &tare.baseline(), &cal),
                                    contact_threshold(&cal), &cal)
                        .total;
        matsim::Pressures p = gen.pressures(k);
        for (int i = 0; i < CELLS; ++i)
            model += cal.newtons(std::max(0.0, p[i] - cover[i]));
    }
    EXPECT_NEAR(measured / model, 1.0, 0.02);
}

TEST(ImagelibMetrics, NiceScaleMaxRoundsUpToOneTwoTwoAndAHalfOrFive) {
    struct Case {
        double x, top;
    };
    for (const Case &c :
         {Case{0.8, 1}, {1, 1},       {1.01, 2},    {2, 2},       {2.1, 2.5},   {2.5, 2.5},
          {2.6, 5},     {5, 5},       {5.01, 10},   {13, 20},     {21, 25},     {49.9, 50},
          {100, 100},   {1000, 1000}, {2500, 2500}, {3443, 5000}, {0.03, 0.05}, {0.25, 0.25},
          {1e-3, 1e-3}, {0, 1},       {-4, 1},      {NAN, 1},     {INFINITY, 1}}) {
        EXPECT_DOUBLE_EQ(nice_scale_max(c.x), c.top) << c.x;
    }
}

TEST(ImagelibMetrics, RunMapsAndTheirComparison) {
    Saddle s;
    RunMaps maps;
    Values half = s.v, none{};
    for (double &x : half)
        x /= 2;
    maps.add(s.v);
    maps.add(half);
    maps.add(none);
    maps.add(half);
    RunSummary r = maps.summary(contact_threshold(&s.cal), &s.cal);
    EXPECT_EQ(r.frames, 4u);
    EXPECT_DOUBLE_EQ(r.peak[at(20, 5)], 20);
    EXPECT_DOUBLE_EQ(r.mean[at(20, 5)], (20 + 10 + 0 + 10) / 4.0);
    EXPECT_EQ(r.peak_metrics.loaded, 82);
    // In the mean the light band (1.2, 0.6, 0, 0.6: 0.6 kPa) is below the contact threshold.
    EXPECT_EQ(r.mean_metrics.loaded, 52);
    EXPECT_DOUBLE_EQ(r.mean_metrics.peak, 10);
    EXPECT_DOUBLE_EQ(r.scale_max, 20);

    // B is A with its left seat bone 5 kPa higher and the light band gone.
    Values b = s.v;
    for (int r = 18; r < 23; ++r)
        for (int c = 4; c < 8; ++c)
            b[at(r, c)] += 5;
    for (int r = 14; r < 16; ++r)
        for (int c = 1; c < 16; ++c)
            b[at(r, c)] = 0;
    MapComparison cmp = compare_maps(s.v, b, contact_threshold(&s.cal), &s.cal);
    EXPECT_DOUBLE_EQ(cmp.diff[at(18, 4)], 5);
    EXPECT_DOUBLE_EQ(cmp.diff[at(14, 3)], -1.2);
    EXPECT_DOUBLE_EQ(cmp.diff[at(5, 7)], 0);
    EXPECT_DOUBLE_EQ(cmp.max_abs, 5);
    EXPECT_EQ(cmp.delta.loaded, -30);
    EXPECT_NEAR(cmp.delta.total, 20 * 5 * 0.5 - 30 * 1.2 * 0.5, 1e-9);
    EXPECT_NEAR(cmp.delta.left, 20 * 5 * 0.5 - 14 * 1.2 * 0.5, 1e-9);
    EXPECT_DOUBLE_EQ(cmp.delta.peak, 5);
    EXPECT_DOUBLE_EQ(cmp.delta.area_cm2, -30 * 5.0);
    ASSERT_TRUE(cmp.delta.has_cop);
    EXPECT_NEAR(cmp.delta.front_pct, cmp.b.front_pct - cmp.a.front_pct, 1e-12);
    EXPECT_GT(cmp.delta.si, 0);  // more on the left
    EXPECT_DOUBLE_EQ(cmp.scale_max, 25);
    EXPECT_DOUBLE_EQ(cmp.diff_scale_max, 5);
    // Against an empty map there is no centre of pressure to compare.
    MapComparison empty = compare_maps(Values{}, b, contact_threshold(&s.cal), &s.cal);
    EXPECT_FALSE(empty.delta.has_cop);
    EXPECT_DOUBLE_EQ(empty.delta.cop_row, 0);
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
