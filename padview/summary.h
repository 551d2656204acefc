// The metrics line of a summary picture (peak, mean, load and contact, centre of pressure), from
// the shared library's figures of a map.
#ifndef PADVIEW_SUMMARY_H
#define PADVIEW_SUMMARY_H

#include <string>

#include "metrics.h"

namespace padview {

std::string map_summary(const matimage::Metrics &m);

}  // namespace padview

#endif
