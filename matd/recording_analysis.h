// The analysis of a recording for the API: its record file, or a time range of it, read twice
// through the image library's RideAnalysis (the same code padview --summary prints). The file is
// read here (the shell); the figures are the library's. A file is analysed only up to
// MAX_ANALYSIS_BYTES, so one request holds the event loop for a bounded time, and the last few
// analyses are kept: a file that has not changed is not read again for the same question.
//
// And what the analysis asks of the fitting records: the rider's and saddle's weight of the
// fitting a recording belongs to, and a recording's segments.
#ifndef MATD_RECORDING_ANALYSIS_H
#define MATD_RECORDING_ANALYSIS_H

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include "ride_analysis.h"
#include "segment.h"

namespace matd {

// About 14 minutes at 25 images per second (1.5 KB an image), read twice in about 0.6 s; a
// 2-minute ride (4.4 MB) takes about 90 ms.
constexpr uint64_t MAX_ANALYSIS_BYTES = 32ull << 20;

// What is asked: the time range (s from the first image; to_s below 0: to the end), the region
// grid and the "area above" threshold (below 0: the unit's default).
struct AnalysisQuery {
    double from_s = 0, to_s = -1;
    matimage::RegionGrid grid;
    double area_above = -1;
};

enum class AnalysisError { NONE, CANNOT_READ, TOO_LARGE };

struct AnalysisResult {
    AnalysisError error = AnalysisError::NONE;
    std::string text;  // why, for an error
    std::shared_ptr<const matimage::RideAnalysis> analysis;
};

class RecordingAnalyses {
  public:
    static constexpr size_t KEPT = 8;

    // fallback: the calibration for an older file that says its unit is kPa but carries none
    // (as the recorder reads its files).
    explicit RecordingAnalyses(const matimage::Calibration *fallback) : fallback_(fallback) {}
    AnalysisResult analyse(const std::string &path, const AnalysisQuery &q);

  private:
    struct Kept {
        std::string key;
        std::shared_ptr<const matimage::RideAnalysis> analysis;
    };
    const matimage::Calibration *fallback_;
    std::list<Kept> kept_;  // the most recent first
};

// A stretch of a recording as the fitting records keep it.
using SegmentRange = Segment;

struct RideWeights {
    std::optional<double> rider_kg, saddle_kg;
};

class RideFacts {
  public:
    virtual ~RideFacts() = default;
    // The weights of the rider and saddle of the fitting the recording belongs to (none when it
    // is in none, or they are not entered).
    virtual RideWeights weights(const std::string &recording) = 0;
    // False when the recording has no segment of that id.
    virtual bool segment(const std::string &recording, int64_t id, SegmentRange &out) = 0;
};

class FittingStore;

// The fitting records' answers: the weight_kg of the fitting's rider and of the recording's
// saddle.
class StoreRideFacts : public RideFacts {
  public:
    explicit StoreRideFacts(FittingStore &store) : store_(store) {}
    RideWeights weights(const std::string &recording) override;
    bool segment(const std::string &recording, int64_t id, SegmentRange &out) override;

  private:
    FittingStore &store_;
};

// A recording analysed for a request: what it is, the segment asked for, the query and the
// figures, with the weights the fitting records hold for it.
struct AnalysedRecording {
    std::string id;
    std::optional<SegmentRange> segment;
    AnalysisQuery query;
    std::shared_ptr<const matimage::RideAnalysis> analysis;
    RideWeights weights;
};

}  // namespace matd

#endif
