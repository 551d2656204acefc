// The JSON of a recording's figures, its frames and a comparison of two recordings: every
// figure computed by the image library in the recording's own unit (the summary knows it),
// here only put in shape.
#ifndef MATD_RECORDING_VIEW_H
#define MATD_RECORDING_VIEW_H

#include "json_view.h"
#include "recording_analysis.h"
#include "recordings.h"

namespace matd {

// The summary's JSON ("unit", "peak", "mean", "scale_max", "series", "series_units") and the
// maps' figures, "peak_metrics" and "mean_metrics".
json recording_figures_json(const RecordingSummary &s);

// {"from","total","unit","frames":[{"index","time_us","values","metrics"}]}: from and index
// count from 1 (the record file's frame numbers); values (kPa to 0.1, or raw) and metrics in
// the recording's unit.
json recording_frames_json(const RecordingSummary &s, const FrameSlice &slice);

enum class CompareBasis { MEAN, PEAK };

// {"unit","basis","scale_max","a":{"id","name","map","metrics"},"b":{...},
//  "diff":{"map","max_abs","scale_max"},"delta":{figure: b - a}}. Both in one unit (the caller
// checks); each side's metrics are those its own recording shows.
json comparison_json(const RecordingInfo &a, const RecordingSummary &sa, const RecordingInfo &b,
                     const RecordingSummary &sb, CompareBasis basis);
// The same of two runs' maps (a recording's, or a segment's) in one unit: threshold and cal as
// for their metrics.
json comparison_json(const RecordingInfo &a, const matimage::RunSummary &ra, const RecordingInfo &b,
                     const matimage::RunSummary &rb, double threshold,
                     const matimage::Calibration *cal, CompareBasis basis);

// {"id","recording","label","from_s","to_s"} (to_s null while open).
json segment_range_json(const SegmentRange &s);
// {"status":"ok"|"no-rhythm"|"too-short"|"no-load","period_s","rhythm","count","spanned",
//  "duration_mean_s","duration_sd_s","duration_cv_pct","peak_load_mean","peak_load_cv_pct",
//  "load_unit"}: the numbers null unless ok.
json strides_json(const matimage::Strides &s, bool calibrated);
// The weights to check the load with: the query's where given, else the fitting's.
struct CheckWeights {
    std::optional<double> rider_kg, saddle_kg;
};
matimage::LoadCheck load_check_of(const matimage::RideAnalysis &a, const CheckWeights &w);
// One table of the figures a fitter reads per region: load, share, mean pressure, contact and
// area above of the mean map, and the peak of the peak map (as padview --summary's table).
matimage::RegionTable fitter_regions(const matimage::RideAnalysis &a);
// The analysis of a recording or a segment of it: {"recording","segment","unit","from_s","to_s",
// "images","duration_s","load":{"mean","min","max","unit"},"load_check","strides",
// "regions":{"mean","peak"},"regions_basis":"strides"|"ride","maps":{"mean","peak",
// "stride_mean","stride_peak"},"scale_max"}. to_s null: to the end.
json analysis_json(const std::string &recording, const std::optional<SegmentRange> &segment,
                   const AnalysisQuery &q, const matimage::RideAnalysis &a, const CheckWeights &w);

}  // namespace matd

#endif
