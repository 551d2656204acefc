/*
 * Converts a raw value and its baseline separately and subtracts afterwards, which is why a tared
 * image first gets its baseline added back.
 */
#include "unit_tare.h"

#include <algorithm>

namespace matimage {

double tared_value(double raw, double baseline, const Calibration *cal) {
    // A calibration that is not valid counts as none: 300 over a baseline of 100 gives 200.
    const double v = cal && cal->valid() ? cal->kpa(raw) - cal->kpa(baseline) : raw - baseline;
    return std::max(0.0, v);
}

std::array<double, CELLS> units_of_tared(const Frame &tared, const Frame *baseline,
                                         const Calibration *cal) {
    if (!baseline) return to_units(tared, cal);
    std::array<double, CELLS> out{};
    for (int i = 0; i < CELLS; ++i)
        if (tared[i] > 0)
            out[i] = tared_value(double(tared[i]) + (*baseline)[i], (*baseline)[i], cal);
    return out;
}

}  // namespace matimage
