// The JSON of a recording's figures, its frames and a comparison of two recordings: every
// figure computed by the image library in the recording's own unit (the summary knows it),
// here only put in shape.
#ifndef MATD_RECORDING_VIEW_H
#define MATD_RECORDING_VIEW_H

#include "json_view.h"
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

}  // namespace matd

#endif
