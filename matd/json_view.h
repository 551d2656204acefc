// The JSON shapes of the HTTP API, made from matd's state (nlohmann::json). The one place in
// matd that knows JSON's shapes: the model hands its values here.
#ifndef MATD_JSON_VIEW_H
#define MATD_JSON_VIEW_H

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "board.h"
#include "load_check.h"
#include "mat.h"
#include "metrics.h"
#include "recordings.h"
#include "regions.h"

namespace matd {

using nlohmann::json;

json metrics_json(const matimage::Metrics &m);
// The live image's region table: the default grid, cells above contact loaded, the area at or
// above area_above (both in the unit shown).
struct ImageRegions {
    double contact = 0, area_above = 0;
};
// Values in the unit shown: raw sensor values, or kPa (to 0.1) with a calibration; with regions
// also the image's "regions" table.
std::string image_json(const std::string &mat, const Image &img,
                       const matimage::Calibration *cal = nullptr,
                       const ImageRegions *regions = nullptr);
// {"grid":{"rows","cols"},"units","area_above":{"value","unit"},"total_load","regions":[{"row",
// "col","first_row","last_row","first_col","last_col","load","share_pct","mean","peak",
// "contact_area","above_area"}]}, figures to 0.01. diff: a table of differences B - A, its
// shares in percentage points.
json region_table_json(const matimage::RegionTable &t, double area_above, bool diff = false);
// {"measured_n","expected_n","deviation_pct","verdict","rider_kg","saddle_kg"}: the weights as
// given (null: none), the figures null where there is nothing to give (no weight, no unit N).
json load_check_json(const matimage::LoadCheck &c, std::optional<double> rider_kg,
                     std::optional<double> saddle_kg);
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
