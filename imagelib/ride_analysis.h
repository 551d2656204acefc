// The analysis of a recorded ride, or of a time range of it (a segment): the load of each image
// (mean, lowest, highest), the strides in that load, the whole ride's and the stride-averaged
// mean and peak maps, their region tables and the load check. One core for every reader: padview
// prints it as text, matd serves it as JSON.
//
// Fed the record file (or saved padstream output) twice through a StreamParser: the first pass
// gathers the load signal and the ride's maps, end_first_pass() finds the strides, the second
// pass gathers the stride-averaged maps. A record file's header says its unit, calibration,
// contact threshold and tare; the analysis uses them. Tares come off in the unit shown (a cell's
// pressure less its unloaded pressure: unit_tare.h).
#ifndef MATIMAGE_RIDE_ANALYSIS_H
#define MATIMAGE_RIDE_ANALYSIS_H

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string_view>

#include "calibration.h"
#include "load_check.h"
#include "metrics.h"
#include "record_file.h"
#include "regions.h"
#include "stream_parser.h"
#include "strides.h"
#include "tare.h"

namespace matimage {

constexpr double DEFAULT_AREA_KPA = 20.0;     // the regions' "area above", with a calibration
constexpr double DEFAULT_AREA_RAW = 2000.0;   // ... and without one
constexpr uint64_t UNTIMED_IMAGE_US = 40000;  // plain padstream output: 25 images per second

// The default "area above" threshold in the unit shown.
inline double default_area_threshold(const Calibration *cal) {
    return cal ? DEFAULT_AREA_KPA : DEFAULT_AREA_RAW;
}

struct RideOptions {
    // The calibration for input that carries none. With any_file, also for plain padstream output
    // and record files in raw values; without it only for an older record file that says its
    // unit is kPa but carries no calibration (as matd reads its own files).
    const Calibration *cal = nullptr;
    bool any_file = true;
    uint16_t threshold = 10;  // the raw threshold, for input that names no contact threshold
    size_t tare = 0;          // images taken as a baseline here (on top of a record file's own)
    RegionGrid grid;
    double area_threshold = -1;  // in the unit shown; below 0: default_area_threshold
    // The time range analysed, in seconds from the first image (the tare's included): images
    // from from_s up to and including to_s; to_s below 0: to the end.
    double from_s = 0, to_s = -1;
};

class RideAnalysis : public StreamParser::Sink {
  public:
    explicit RideAnalysis(const RideOptions &o);
    // Its calibration may be the one its header carried: it stays where it is.
    RideAnalysis(const RideAnalysis &) = delete;
    RideAnalysis &operator=(const RideAnalysis &) = delete;

    // Call between the passes: finds the strides in what the first pass gathered.
    void end_first_pass();

    const RideOptions &options() const { return o_; }
    const Calibration *calibration() const { return cal_; }
    bool calibrated() const { return cal_ != nullptr; }
    double area_threshold() const { return o_.area_threshold; }

    // Images analysed (after the tare, within the range) and their span, s.
    uint64_t images() const { return images_; }
    double duration_s() const { return static_cast<double>(last_us_ - first_us_) * 1e-6; }
    bool truncated() const { return signal_.truncated(); }
    // Each image's total load (N, or raw sums): mean, lowest, highest.
    double load_mean() const { return images_ ? load_sum_ / static_cast<double>(images_) : 0; }
    double load_min() const { return load_min_; }
    double load_max() const { return load_max_; }

    const Strides &strides() const { return strides_; }
    // Whether the maps and the load check are taken over the complete strides.
    bool over_strides() const {
        return strides_.status == StrideStatus::FOUND && stride_images_ > 0;
    }
    // The load the check takes: the mean over the complete strides when there are any, else
    // over every image analysed.
    double measured_load() const;
    // Weights below 0 count as not given (0 kg).
    LoadCheck load_check(double rider_kg, double saddle_kg) const;

    const RunMaps &ride_maps() const { return ride_; }
    const StrideMaps &stride_maps() const { return stride_maps_; }
    // The maps the region tables describe: the stride-averaged ones when there are strides,
    // else the whole ride's.
    bool regions_over_strides() const { return over_strides() && stride_maps_.strides() > 0; }
    std::array<double, CELLS> mean_map() const;
    std::array<double, CELLS> peak_map() const;
    RegionTable mean_regions() const;
    RegionTable peak_regions() const;

    void on_frame(const ParsedFrame &f) override;
    void on_status(std::string_view) override {}
    void on_meta(std::string_view key, std::string_view value) override;
    void on_skip(SkipReason) override {}

  private:
    void start();  // at the first image: the header is complete
    // The image in the unit shown, tared, cells not above the threshold 0; false for the images
    // the tare takes and those outside the range.
    bool take(const ParsedFrame &f, uint64_t index, uint64_t &t_us,
              std::array<double, CELLS> &values);

    RideOptions o_;
    RecordInfoReader info_;
    bool started_ = false;
    const Calibration *cal_ = nullptr;
    double contact_ = 0;  // in the unit shown
    Frame file_base_{};   // the record's own baseline (already subtracted)
    bool tared_ = false;  // a baseline to take off: the file's or the options'
    Tare tare_;
    bool second_ = false;
    uint64_t seen_ = 0;       // images of this pass, the tare's included
    uint64_t origin_us_ = 0;  // the first image's time: the range counts from it
    uint64_t images_ = 0;     // of the first pass, after the tare, within the range
    uint64_t first_us_ = 0, last_us_ = 0;
    double load_sum_ = 0, load_min_ = 0, load_max_ = 0;
    LoadSignal signal_;
    RunMaps ride_;
    Strides strides_;
    StrideMaps stride_maps_{{}};
    double stride_load_sum_ = 0;
    uint64_t stride_images_ = 0;
};

// Both passes: pass(parser) hands the whole input to the parser once, false when it could not
// (a failed read; the analysis is then incomplete). The reading is the caller's.
bool analyse_passes(RideAnalysis &a, const std::function<bool(StreamParser &)> &pass);
// All of in (to its end) fed to the parser: 0, or the errno of a failed read.
int feed_stream(FILE *in, StreamParser &p);
// Both passes over an input held in memory.
void analyse_text(RideAnalysis &a, std::string_view text);

}  // namespace matimage

#endif
