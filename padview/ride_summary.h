// padview --summary: the analysis of a recorded ride (the image library's RideAnalysis) as text:
// the ride, the load check, the strides and the region table, every figure with its unit. Fed
// the record file (or saved padstream output) twice, as the analysis asks.
#ifndef PADVIEW_RIDE_SUMMARY_H
#define PADVIEW_RIDE_SUMMARY_H

#include <cstdio>
#include <string_view>

#include "ride_analysis.h"

namespace padview {

struct SummaryOptions {
    const matimage::Calibration *cal = nullptr;  // for files that carry no calibration
    uint16_t threshold = 10;  // the raw threshold, for files that name no contact threshold
    size_t tare = 0;          // images taken as a baseline here (on top of a record file's own)
    matimage::RegionGrid grid;
    double area_threshold = -1;            // in the unit shown; below 0: the default
    double rider_kg = -1, saddle_kg = -1;  // below 0: not given
    double from_s = 0, to_s = -1;          // the segment, s from the first image; to_s < 0: the end
};

matimage::RideOptions ride_options(const SummaryOptions &o);

class RideSummary : public matimage::RideAnalysis {
  public:
    explicit RideSummary(const SummaryOptions &o) : RideAnalysis(ride_options(o)), o_(o) {}

    void write(FILE *out, std::string_view name) const;

  private:
    void write_regions(FILE *out) const;

    SummaryOptions o_;
};

}  // namespace padview

#endif
