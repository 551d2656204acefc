/*
 * Compares a measured load with the weight of rider and saddle and returns the expected force, the
 * deviation and a verdict; an early return leaves the figures it did not reach at their defaults.
 */
#include "load_check.h"

#include <cmath>

namespace matimage {

LoadCheck check_load(double measured_n, bool calibrated, double rider_kg, double saddle_kg,
                     double tolerance_pct) {
    LoadCheck c;
    c.measured_n = measured_n;
    const bool weights_ok = std::isfinite(rider_kg) && std::isfinite(saddle_kg) && rider_kg > 0 &&
                            rider_kg <= MAX_WEIGHT_KG && saddle_kg >= 0 &&
                            saddle_kg <= MAX_WEIGHT_KG;
    // The verdict is still the default NO_WEIGHT here. Past this point expected_n is above 0, so
    // the division below is defined.
    if (!weights_ok) return c;
    c.expected_n = (rider_kg + saddle_kg) * STANDARD_GRAVITY;
    if (!calibrated || !std::isfinite(measured_n)) {
        c.verdict = LoadVerdict::UNCALIBRATED;
        return c;
    }
    // For 60 kg and 10 kg the expected force is 686.5 N; a measured 755.4 N deviates by 10.04 %,
    // is rounded to 10.0 and still agrees.
    c.deviation_pct = (measured_n - c.expected_n) / c.expected_n * 100.0;
    // The verdict follows the deviation as shown, to 0.1 %: a reading shown as 10.0 % agrees.
    const double shown = std::round(c.deviation_pct * 10.0) / 10.0;
    if (shown > tolerance_pct) {
        c.verdict = LoadVerdict::HIGH;
    } else if (shown < -tolerance_pct) {
        c.verdict = LoadVerdict::LOW;
    } else {
        c.verdict = LoadVerdict::AGREES;
    }
    return c;
}

const char *verdict_name(LoadVerdict v) {
    switch (v) {
        case LoadVerdict::AGREES:
            return "agrees";
        case LoadVerdict::LOW:
            return "low";
        case LoadVerdict::HIGH:
            return "high";
        case LoadVerdict::NO_WEIGHT:
            return "no-weight";
        case LoadVerdict::UNCALIBRATED:
            return "uncalibrated";
    }
    return "no-weight";
}

}  // namespace matimage
