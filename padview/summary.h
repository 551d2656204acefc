// The metrics line of a summary picture (peak, mean, load and contact, centre of pressure) for a
// map in the unit shown.
#ifndef PADVIEW_SUMMARY_H
#define PADVIEW_SUMMARY_H

#include <array>
#include <string>

#include "calibration.h"
#include "frame.h"

namespace padview {

using namespace matimage;

// values in the unit shown (kPa with cal, else raw); cells at or below no_contact are left out.
std::string map_summary(const std::array<double, CELLS> &values, double no_contact,
                        const Calibration *cal);

}  // namespace padview

#endif
