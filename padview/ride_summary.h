// padview --summary: the analysis of a recorded ride as text. Fed the record file (or saved
// padstream output) twice: the first pass gathers the whole ride (its load signal, mean and peak
// maps), the second, once the strides are known, the stride-averaged maps. Then write() prints
// the ride, the load check, the strides and the region table, every figure with its unit.
//
// A record file's header says its unit, calibration, contact threshold and tare; the summary
// uses them (a calibration given to padview serves files that carry none). Tares come off in
// the unit shown: a cell's pressure less its unloaded pressure, which on a curved calibration is
// more than the pressure of the raw difference.
#ifndef PADVIEW_RIDE_SUMMARY_H
#define PADVIEW_RIDE_SUMMARY_H

#include <cstdio>
#include <string>
#include <string_view>

#include "calibration.h"
#include "metrics.h"
#include "record_file.h"
#include "regions.h"
#include "stream_parser.h"
#include "strides.h"
#include "tare.h"

namespace padview {

constexpr double DEFAULT_AREA_KPA = 20.0;     // the region table's "area above", with a calibration
constexpr double DEFAULT_AREA_RAW = 2000.0;   // ... and without one
constexpr uint64_t UNTIMED_IMAGE_US = 40000;  // plain padstream output: 25 images per second

struct SummaryOptions {
    const matimage::Calibration *cal = nullptr;  // for files that carry no calibration
    uint16_t threshold = 10;  // the raw threshold, for files that name no contact threshold
    size_t tare = 0;          // images taken as a baseline here (on top of a record file's own)
    matimage::RegionGrid grid;
    double area_threshold = -1;            // in the unit shown; below 0: the default above
    double rider_kg = -1, saddle_kg = -1;  // below 0: not given
};

class RideSummary : public matimage::StreamParser::Sink {
  public:
    explicit RideSummary(const SummaryOptions &o);

    // Call between the passes: finds the strides in what the first pass gathered.
    void end_first_pass();
    void write(FILE *out, std::string_view name) const;

    uint64_t images() const { return images_; }

    void on_frame(const matimage::ParsedFrame &f) override;
    void on_status(std::string_view) override {}
    void on_meta(std::string_view key, std::string_view value) override;
    void on_skip(matimage::SkipReason) override {}

  private:
    bool calibrated() const { return cal_ != nullptr; }
    void start();  // at the first image: the header is complete
    // The image in the unit shown, tared, cells not above the threshold 0; false for the images
    // the tare takes.
    bool take(const matimage::ParsedFrame &f, uint64_t index, uint64_t &t_us,
              std::array<double, matimage::CELLS> &values);
    void write_regions(FILE *out, const std::array<double, matimage::CELLS> &mean,
                       const std::array<double, matimage::CELLS> &peak) const;

    SummaryOptions o_;
    matimage::RecordInfoReader info_;
    bool started_ = false;
    const matimage::Calibration *cal_ = nullptr;
    double contact_ = 0;           // in the unit shown
    matimage::Frame file_base_{};  // the record's own baseline (already subtracted)
    bool tared_ = false;           // a baseline to take off: the file's or --tare's
    matimage::Tare tare_;
    bool second_ = false;
    uint64_t seen_ = 0;    // images of this pass, the tare's included
    uint64_t images_ = 0;  // of the first pass, after the tare
    uint64_t first_us_ = 0, last_us_ = 0;
    double load_sum_ = 0, load_min_ = 0, load_max_ = 0;
    matimage::LoadSignal signal_;
    matimage::RunMaps ride_;
    matimage::Strides strides_;
    matimage::StrideMaps stride_maps_{{}};
    double stride_load_sum_ = 0;
    uint64_t stride_images_ = 0;
};

}  // namespace padview

#endif
