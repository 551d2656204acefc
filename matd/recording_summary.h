// What a recording's summary shows, built image by image (while recording, or from a record
// file read back): per-cell peak and mean in the recording's unit, and a series of total,
// symmetry, centre of pressure and front share over time that never holds more than MAX_POINTS
// points. And the reader of record files that notes where each image's line begins, so frames
// can be read back from anywhere, and what the file says about its unit and tare.
#ifndef MATD_RECORDING_SUMMARY_H
#define MATD_RECORDING_SUMMARY_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "calibration.h"
#include "frame_index.h"
#include "metrics.h"
#include "record_file.h"
#include "stream_parser.h"

namespace matd {

// A recording's figures over time, at most MAX_POINTS points each: a figure without a centre of
// pressure (no contact) is empty.
struct RecordingSeries {
    std::vector<double> t_s, total;
    std::vector<std::optional<double>> symmetry_pct, cop_row, front_pct;
};

class RecordingSummary {
  public:
    static constexpr size_t MAX_POINTS = 2000;

    // The recording's unit: its calibration (copied; null or invalid: raw values), its contact
    // threshold in that unit, for the figures of its maps, and the tare's baseline its images
    // had taken off (null: none).
    void set_unit(const matimage::Calibration *cal, double contact_threshold,
                  const matimage::Frame *baseline);
    // One of its images (raw, tared) in its unit: the tare in kPa with a calibration
    // (units_of_tared), as its maps and figures are.
    matimage::Values units(const matimage::Frame &tared) const;
    // values: the image in the recording's unit (tared); m: its metrics.
    void add(const matimage::Values &values, const matimage::Metrics &m, double t_s);
    uint64_t images() const { return images_; }
    double last_t_s() const { return last_t_s_; }
    const matimage::Calibration *calibration() const { return cal_.valid() ? &cal_ : nullptr; }
    const char *unit() const { return matimage::unit_name(calibration()); }
    double contact_threshold() const { return threshold_; }
    const matimage::RunMaps &maps() const { return maps_; }
    // The peak and mean maps with their figures and the recording's one scale (its peak, rounded).
    matimage::RunSummary run() const { return maps_.summary(threshold_, calibration()); }
    const RecordingSeries &series() const { return series_; }

  private:
    matimage::Calibration cal_;
    double threshold_ = matimage::DEFAULT_RAW_THRESHOLD;
    std::optional<matimage::Frame> baseline_;
    matimage::RunMaps maps_;
    uint64_t images_ = 0, stride_ = 1;
    double last_t_s_ = 0;
    RecordingSeries series_;
};

// Reads a record file fed in chunks: its header (unit, calibration, tare, thresholds), each
// image with the offset of its line, and the summary in the file's own unit.
class RecordScan : matimage::StreamParser::Sink {
  public:
    // fallback: the calibration for an older file that says "#unit=kPa" but carries none.
    explicit RecordScan(const matimage::Calibration *fallback = nullptr)
        : header_(fallback), parser_(*this) {}
    void feed(const char *data, size_t n) { parser_.feed(data, n); }
    void finish();
    // The file's header, complete once the first image has come (or after finish()).
    const matimage::RecordInfo &info() const { return header_.info(); }
    // A problem with the header's calibration lines (the values are then raw), else empty.
    const std::string &header_error() const { return header_error_; }
    FrameIndex offsets;  // where the images' lines begin
    RecordingSummary summary;

  private:
    void on_frame(const matimage::ParsedFrame &f) override;
    void on_status(std::string_view) override {}
    void on_meta(std::string_view key, std::string_view value) override;
    void on_skip(matimage::SkipReason) override {}
    void complete_header();

    matimage::RecordInfoReader header_;
    std::string header_error_;
    matimage::StreamParser parser_;
};

}  // namespace matd

#endif
