// The tare in the unit shown: on a curve steep at light pressure, the rider's pressure comes back
// whole, where the raw difference through the curve gives less.
#include "unit_tare.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(UnitTare, TheRidersPressureComesBackWhole) {
    // Steep at light pressure (300 raw per kPa), flat under load (100 raw per kPa).
    matimage::Calibration cal;
    std::string err;
    ASSERT_TRUE(cal.set({{0, 0}, {300, 1}, {2200, 12}, {3300, 25}}, 20, 25, err)) << err;
    const double cover = cal.raw_for(0.6), loaded = cal.raw_for(0.6 + 20.0);
    EXPECT_NEAR(matimage::tared_value(loaded, cover, &cal), 20.0, 1e-9);
    // The raw difference through the curve: markedly less.
    EXPECT_LT(cal.kpa(loaded - cover), 19.0);

    struct Case {
        double raw, base;
        const matimage::Calibration *cal;
        double want;
    };
    const Case cases[] = {
        {100, 300, &cal, 0.0},  // below the baseline: no pressure, never negative
        {300, 300, &cal, 0.0},
        {500, 120, nullptr, 380.0},  // raw: the plain difference
        {100, 120, nullptr, 0.0},
    };
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(matimage::tared_value(c.raw, c.base, c.cal), c.want) << c.raw;

    // A whole image as a tare leaves it (the raw baseline off), back in kPa by the same rule.
    matimage::Frame tared{}, base{};
    tared[0] = static_cast<uint16_t>(static_cast<uint16_t>(loaded) - static_cast<uint16_t>(cover));
    base[0] = static_cast<uint16_t>(cover);
    tared[447] = 50;
    const auto v = matimage::units_of_tared(tared, &base, &cal);
    EXPECT_NEAR(v[0], 20.0, 0.05);  // to within the raw step's rounding
    EXPECT_NEAR(v[447], 50.0 / 300, 1e-9);
    EXPECT_EQ(v[1], 0.0);
}

}  // namespace
