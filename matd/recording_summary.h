// What a recording's summary shows, built image by image (while recording, or from a record
// file read back): per-cell peak and mean in the recording's unit, and a series of total,
// symmetry, centre of pressure and front share over time that never holds more than MAX_POINTS
// points. And the reader of record files that notes where each image's line begins, so frames
// can be read back from anywhere, and what the file says about its unit and tare.
#ifndef MATD_RECORDING_SUMMARY_H
#define MATD_RECORDING_SUMMARY_H

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "calibration.h"
#include "frame_index.h"
#include "metrics.h"
#include "record_file.h"
#include "stream_parser.h"

namespace matd {

class RecordingSummary {
  public:
    static constexpr size_t MAX_POINTS = 2000;

    // values: the image in the recording's unit (tared); m: its metrics.
    void add(const matimage::Values &values, const matimage::Metrics &m, double t_s);
    uint64_t images() const { return images_; }
    double last_t_s() const { return last_t_s_; }
    const matimage::RunMaps &maps() const { return maps_; }
    // "peak", "mean" and "series" of the API.
    nlohmann::json json() const;

  private:
    matimage::RunMaps maps_;
    uint64_t images_ = 0, stride_ = 1;
    double last_t_s_ = 0;
    std::vector<double> t_, total_;
    std::vector<nlohmann::json> si_, cop_row_, front_pct_;  // null where the image had no load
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
