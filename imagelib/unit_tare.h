// A tare taken off in the unit shown. The sensor's curve turns the whole pressure on a cell (the
// cover's own and the rider's) into one raw value, so the rider's pressure is the cell's pressure
// less its unloaded pressure: kpa(raw) - kpa(baseline). Subtracting the raw baseline first and
// then applying the curve gives less wherever the curve is steeper at light pressure than under
// load (on matsim's mat a ride's load reads about 9 % low that way).
#ifndef MATIMAGE_UNIT_TARE_H
#define MATIMAGE_UNIT_TARE_H

#include <array>

#include "calibration.h"
#include "frame.h"

namespace matimage {

// One cell: raw and baseline as the sensor gave them (not tared); never below 0. Without a
// calibration raw - baseline.
double tared_value(double raw, double baseline, const Calibration *cal);

// A whole image already tared in raw values (Tare::apply, matd's images and record files keep
// them so: the baseline off, never below 0), in the unit shown with the same rule: each cell's
// raw value is the tared one plus its baseline (a cell at 0 was at or below it and stays 0).
// Without a baseline (null) as to_units.
std::array<double, CELLS> units_of_tared(const Frame &tared, const Frame *baseline,
                                         const Calibration *cal);

}  // namespace matimage

#endif
