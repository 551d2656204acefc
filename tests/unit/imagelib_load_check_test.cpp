// Load check: kg to N, the deviation's sign, the tolerance's edges and the inputs it refuses.
#include "load_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using matimage::check_load;
using matimage::LoadVerdict;

// The verdict follows the deviation as shown, to one decimal, so a reader never sees 10.0 % called
// HIGH. deviation_pct itself stays unrounded, which is why 10.04 and 10.06 are expected in full.
TEST(LoadCheck, DeviationAndVerdictAroundTheTolerance) {
    // 80 kg rider + 12 kg saddle = 92 kg = 902.2118 N.
    const double w = 92 * 9.80665;
    struct Case {
        double measured;
        LoadVerdict verdict;
        double deviation;
    };
    const Case cases[] = {
        {w, LoadVerdict::AGREES, 0.0},
        {w * 1.10, LoadVerdict::AGREES, 10.0},  // the bound itself agrees
        {w * 0.90, LoadVerdict::AGREES, -10.0},
        {w * 1.1004, LoadVerdict::AGREES, 10.04},  // shown as 10.0 %
        {w * 1.1006, LoadVerdict::HIGH, 10.06},    // shown as 10.1 %
        {w * 0.8994, LoadVerdict::LOW, -10.06},
        {w * 0.5, LoadVerdict::LOW, -50.0},
        {0.0, LoadVerdict::LOW, -100.0},
    };
    for (const Case &c : cases) {
        // Without a fifth argument the tolerance is 10 %.
        const matimage::LoadCheck r = check_load(c.measured, true, 80, 12);
        EXPECT_EQ(r.verdict, c.verdict) << c.measured;
        EXPECT_NEAR(r.deviation_pct, c.deviation, 1e-6) << c.measured;
        EXPECT_NEAR(r.expected_n, 902.2118, 1e-4);
    }
    // 4 % over is HIGH only because of the tighter 3 % passed here; the default would let it
    // agree.
    EXPECT_EQ(check_load(w * 1.04, true, 80, 12, 3.0).verdict, LoadVerdict::HIGH);
}

// The rider must weigh more than 0 and the saddle at least 0, both finite and within an upper
// limit that 1001 kg exceeds. A measured NaN counts as uncalibrated even with the flag set.
TEST(LoadCheck, RefusesWhatCannotBeCompared) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double measured;
        bool calibrated;
        double rider, saddle;
        LoadVerdict verdict;
    };
    // 900 N is within 0.3 % of the 902.2 N for 80 + 12 kg, so the uncalibrated row would agree if
    // the flag were ignored.
    const Case cases[] = {
        {900, true, 0, 12, LoadVerdict::NO_WEIGHT},
        {900, true, -80, 12, LoadVerdict::NO_WEIGHT},
        {900, true, 80, -1, LoadVerdict::NO_WEIGHT},
        {900, true, nan, 12, LoadVerdict::NO_WEIGHT},
        {900, true, 80, INFINITY, LoadVerdict::NO_WEIGHT},
        {900, true, 1001, 0, LoadVerdict::NO_WEIGHT},
        {900, false, 80, 12, LoadVerdict::UNCALIBRATED},
        {nan, true, 80, 12, LoadVerdict::UNCALIBRATED},
    };
    for (const Case &c : cases) {
        const matimage::LoadCheck r = check_load(c.measured, c.calibrated, c.rider, c.saddle);
        EXPECT_EQ(r.verdict, c.verdict) << c.measured << " " << c.rider << " " << c.saddle;
        // A refusal reports 0.0, the same figure as a perfect match, so callers have to look at
        // the verdict first. The exact comparison also fails if a NaN input leaks into the result.
        EXPECT_EQ(r.deviation_pct, 0.0);
    }
    // A mat on a seat: no saddle, the rider's weight alone.
    const matimage::LoadCheck seat = check_load(70 * 9.80665, true, 70, 0);
    // A saddle of 0 is a valid weight, unlike a rider of 0 above.
    EXPECT_EQ(seat.verdict, LoadVerdict::AGREES);
    EXPECT_STREQ(matimage::verdict_name(LoadVerdict::LOW), "low");
    EXPECT_STREQ(matimage::verdict_name(LoadVerdict::UNCALIBRATED), "uncalibrated");
}

}  // namespace
