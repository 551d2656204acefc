// What a recording's summary shows, built image by image (while recording, or from a record
// file read back): per-cell peak and mean, and a series of total, symmetry and centre of
// pressure over time that never holds more than MAX_POINTS points. And the reader of record
// files that notes where each image's line begins, so frames can be read back from anywhere.
#ifndef MATD_RECORDING_SUMMARY_H
#define MATD_RECORDING_SUMMARY_H

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "calibration.h"
#include "metrics.h"
#include "stream_parser.h"

namespace matd {

class RecordingSummary {
  public:
    static constexpr size_t MAX_POINTS = 2000;

    void add(const matimage::Frame &values, const matimage::Metrics &m, double t_s,
             const matimage::Calibration *cal);
    uint64_t images() const { return images_; }
    double last_t_s() const { return last_t_s_; }
    // "peak", "mean" and "series" of the API.
    nlohmann::json json() const;

  private:
    matimage::RunMaps maps_;
    uint64_t images_ = 0, stride_ = 1;
    double last_t_s_ = 0;
    std::vector<double> t_, total_;
    std::vector<nlohmann::json> si_, cop_row_;  // null where the image had no load
};

// Reads a record file fed in chunks: its metadata, each image with the offset of its line.
class RecordScan : matimage::StreamParser::Sink {
  public:
    struct Row {
        uint64_t offset = 0;  // of the image's line in the file
        uint64_t frame_no = 0, time_us = 0;
        matimage::Frame values{};
    };
    // rows: called for every image; meta: for every "#key=value" line.
    RecordScan() : parser_(*this) {}
    void feed(const char *data, size_t n);
    void finish();
    std::map<std::string, std::string> meta;  // first value of each key, except "end" (last)
    std::vector<uint64_t> offsets;            // offset of every image's line
    RecordingSummary summary;
    const matimage::Calibration *cal = nullptr;
    unsigned threshold = 10;

  private:
    void on_frame(const matimage::ParsedFrame &f) override;
    void on_status(std::string_view) override {}
    void on_meta(std::string_view key, std::string_view value) override;
    void on_skip(matimage::SkipReason) override {}
    matimage::StreamParser parser_;
    uint64_t pos_ = 0, line_start_ = 0;
};

}  // namespace matd

#endif
