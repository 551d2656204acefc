// The JSON shapes of the HTTP API, made from matd's state (nlohmann::json). The one place in
// matd that knows JSON's shapes: the model hands its values here.
#ifndef MATD_JSON_VIEW_H
#define MATD_JSON_VIEW_H

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "board.h"
#include "mat.h"
#include "metrics.h"
#include "recordings.h"

namespace matd {

using nlohmann::json;

json metrics_json(const matimage::Metrics &m);
// Values in the unit shown: raw sensor values, or kPa (to 0.1) with a calibration.
std::string image_json(const std::string &mat, const Image &img,
                       const matimage::Calibration *cal = nullptr);
json tare_json(const Mat &m);
json mat_json(const Mat &m, uint64_t mono_us);
// {"seq","text","kind":"reply"|"status"}
json reply_json(const Reply &r);
// {"mats":[...]}: every mat of the board.
json mats_json(const Board &board, uint64_t mono_us);
json recording_json(const RecordingInfo &r);
// "unit", "peak", "mean", "scale_max", "series" and "series_units" of a recording.
json summary_json(const RecordingSummary &s);
json colormaps_json();
json error_json(std::string_view text);

// Serialised for the wire: bytes that are not UTF-8 (a mat's texts may carry any byte) become
// U+FFFD instead of failing.
std::string dump(const json &j);

}  // namespace matd

#endif
