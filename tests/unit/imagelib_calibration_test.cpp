// The calibration file and the metrics in units: a curve whose answers are known by hand.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "calibration.h"
#include "metrics.h"
#include "padview_gen.h"

using namespace matimage;
using namespace matimage_test;

namespace {

// Spreads over nine lines the layouts the parser has to accept: a remark before the header and one
// after a statement, an empty line, one CRLF ending, a leading tab and doubled spaces. The flat
// stretch from raw 200 to 1000 at 10 kPa matters to the inverse lookups, where many raw values
// share one pressure.
const char GOOD[] =
    "# a mat\n"
    "mat-calibration 1\n"
    "unit kPa   # the one unit\n"
    "pitch_mm 10 20\n"
    "\n"
    "point 100 0\r\n"
    "point 200 10\n"
    "point 1000 10\n"
    "\tpoint  1100  30\n";

TEST(ImagelibCalibration, CurveIsPiecewiseLinearAndFlatBeyondItsEnds) {
    Calibration c;
    std::string err;
    ASSERT_TRUE(c.parse(GOOD, err)) << err;
    struct {
        double raw, kpa;
    } cases[] = {{0, 0},     {100, 0},   {150, 5},   {200, 10},  {600, 10},
                 {1050, 20}, {1100, 30}, {4095, 30}, {65535, 30}};
    // Between two points the pressure is interpolated: raw 1050 is halfway from 1000 to 1100, so
    // it gives 10 + 0.5 * 20 = 20. Raw 0 and 4095 lie outside the points and take the end values 0
    // and 30.
    for (auto k : cases)
        EXPECT_DOUBLE_EQ(c.kpa(k.raw), k.kpa) << k.raw;
    // The inverse, with a flat stretch answered by its first raw value.
    EXPECT_DOUBLE_EQ(c.raw_for(5), 150);
    EXPECT_DOUBLE_EQ(c.raw_for(10), 200);
    // 25 kPa is 15 of the 20 kPa on the last rise: 1000 + 100 * 15 / 20 = 1075.
    EXPECT_DOUBLE_EQ(c.raw_for(25), 1075);
    // A pressure above the curve gives the last point's raw value.
    EXPECT_DOUBLE_EQ(c.raw_for(99), 1100);
    EXPECT_DOUBLE_EQ(c.raw_for(0), 100);
    EXPECT_DOUBLE_EQ(c.cell_area_cm2(), 2.0);
    EXPECT_DOUBLE_EQ(c.newtons(10), 2.0);  // 10 kPa on 200 mm²
}

TEST(ImagelibCalibration, TextWrittenReadsBackToTheSameCalibration) {
    Calibration c, back;
    std::string err;
    // 1/3, 12.7 and 0.1 have no exact binary form and the comparisons below are exact, so to_text
    // must write enough digits for parse to restore the same doubles.
    ASSERT_TRUE(c.set({{0, 0}, {333, 1.0 / 3}, {4095, 47.123456789}}, 12.7, 0.1, err)) << err;
    std::string text = c.to_text("two\nlines");
    // The line feed in the remark has to become a space; left in, "lines" would stand as a
    // statement ahead of the header.
    EXPECT_EQ(text.rfind("# two lines\nmat-calibration 1\n", 0), 0u) << text;
    ASSERT_TRUE(back.parse(text, err)) << err << "\n" << text;
    EXPECT_EQ(back.points(), c.points());
    EXPECT_EQ(back.pitch_row_mm(), 12.7);
    EXPECT_EQ(back.pitch_col_mm(), 0.1);
    // From a file as well; one number of pitch serves both directions.
    char file[] = "mat-calibration 1\nunit kPa\npitch_mm 5\npoint 0 0\npoint 10 1\n";
    // strlen leaves the closing NUL out of the stream. The array must outlive f, which reads from
    // it directly.
    FILE *f = fmemopen(file, strlen(file), "r");
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(back.read(f, err)) << err;
    fclose(f);
    // The parse above left 0.1 here, so 5 also shows that read replaces the old pitch.
    EXPECT_EQ(back.pitch_col_mm(), 5);
}

TEST(ImagelibCalibration, BadFilesNameTheLineAndTheFault) {
    const std::string head = "mat-calibration 1\nunit kPa\npitch_mm 10\n";
    struct {
        std::string text, error;
    } cases[] = {
        {"", "line 1: empty file"},
        {"point 0 0\n", "line 1: not a calibration file"},
        {"mat-calibration 2\n", "line 1: format version 2 is unknown"},
        {"mat-calibration 1\nunit bar\n", "line 2: the unit must be kPa"},
        {"mat-calibration 1\nunit kPa\npoint 0 0\npoint 1 1\n", "line 5: no 'pitch_mm'"},
        {"mat-calibration 1\npitch_mm 1\npoint 0 0\npoint 1 1\n", "line 5: no 'unit kPa'"},
        {"mat-calibration 1\npitch_mm 0\n", "line 2: the pitch must be above 0"},
        {"mat-calibration 1\npitch_mm 1 2 3\n", "line 2: pitch_mm wants one or two numbers"},
        {head + "point 0 0\n", "line 5: the curve needs at least 2 points"},
        {head + "point 0 0\npoint 0 1\n", "line 5: raw values must rise"},
        {head + "point 0 5\npoint 10 1\n", "line 5: the pressure falls"},
        {head + "point 0 0\npoint 70000 1\n", "line 5: point outside raw 0..65535"},
        {head + "point 0 nan\n", "line 4: point wants two numbers"},
        {head + "point 0 1e999\n", "line 4: point wants two numbers"},
        {head + "point 0,5 1\n", "line 4: point wants two numbers"},
        {head + "curve 1 2\n", "line 4: unknown statement 'curve'"},
        {head + "point 0 0\x1b[2J\n", "line 4: control byte"},
        {head + std::string(2000, ' ') + "\n", "line 4: line longer than 1024 bytes"},
    };
    for (const auto &k : cases) {
        Calibration c;
        std::string err;
        EXPECT_FALSE(c.parse(k.text, err)) << k.text;
        // Only the start of the message is compared, so wording after it may change freely.
        EXPECT_EQ(err.rfind(k.error, 0), 0u) << "got: " << err << "\nwant: " << k.error;
        EXPECT_FALSE(c.valid());
    }
}

TEST(ImagelibCalibration, MetricsInKpaNewtonsAndSquareCentimetres) {
    Calibration c;
    std::string err;
    // 1 kPa per 100 raw above 0, cells 10 x 20 mm: 1 kPa on a cell is 0.2 N.
    ASSERT_TRUE(c.set({{0, 0}, {4000, 40}}, 10, 20, err)) << err;
    // Left front cell 1000 raw (10 kPa), right rear cell 3000 raw (30 kPa), noise of 0.5 kPa.
    Frame f = frame_with({{2 * COLS + 1, 1000}, {20 * COLS + 12, 3000}, {5, 50}});
    // The 10 is a raw threshold and does not apply once there is a calibration; taken as kPa it
    // would drop the 10 kPa cell. The default in kPa leaves out the 0.5 kPa noise.
    Metrics m = compute_metrics(to_units(f, &c), contact_threshold(&c, 10), &c);
    EXPECT_TRUE(m.calibrated);
    EXPECT_EQ(m.loaded, 2);
    EXPECT_DOUBLE_EQ(m.peak, 30);
    EXPECT_DOUBLE_EQ(m.mean, 20);
    EXPECT_DOUBLE_EQ(m.total, 8);  // 2 N + 6 N
    EXPECT_DOUBLE_EQ(m.left, 2);
    EXPECT_DOUBLE_EQ(m.rear, 6);
    EXPECT_DOUBLE_EQ(m.area_cm2, 4);
    EXPECT_DOUBLE_EQ(m.cop_row, (2 * 2 + 20 * 6) / 8.0);
    // The difference is taken against the mean of both sides, (2 + 6) / 2 = 4 N, which gives -100;
    // negative means more load on the right.
    EXPECT_DOUBLE_EQ(m.si, (2 - 6) / 4.0 * 100);
    EXPECT_DOUBLE_EQ(m.front_pct, 25);
    // The same image without a calibration stays raw.
    Metrics raw = compute_metrics(to_units(f, nullptr), contact_threshold(nullptr, 50));
    EXPECT_FALSE(raw.calibrated);
    // The noise cell sits exactly at the threshold of 50 and does not count, so 1000 + 3000
    // remain.
    EXPECT_DOUBLE_EQ(raw.total, 4000);
    EXPECT_DOUBLE_EQ(raw.peak, 3000);
    EXPECT_STREQ(unit_name(&c), "kPa");
    EXPECT_STREQ(unit_name(nullptr), "raw");
}

}  // namespace
