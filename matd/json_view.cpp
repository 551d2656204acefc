/*
 * Builds the JSON that the API, the event streams and the fleet view send out, from mats, images,
 * replies and recordings. The functions build on each other: a list holds mat objects, which hold
 * the metrics, and an image's text adds the values and, if asked for, a region table. A figure
 * that does not exist is mostly written as null under its usual key, so a client finds the same
 * keys in each answer. Units go along with the numbers, since they depend on whether a valid
 * calibration is at hand. Most functions return a json value; dump turns it into text.
 */
#include "json_view.h"

#include <cmath>

#include "colormap.h"
#include "iso_time.h"

namespace matd {

namespace {

json optional_text(const std::optional<std::string> &s) {
    // Only an absent text becomes null; an empty one stays "".
    return s ? json(*s) : json(nullptr);
}

}  // namespace

std::string dump(const json &j) {
    // Compact, on one line. Names and replies may hold bytes that are not valid UTF-8; the replace
    // handler writes U+FFFD for them, where the default would throw and lose the whole answer.
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

json error_json(std::string_view text) {
    return json{{"error", std::string(text)}};
}

json metrics_json(const matimage::Metrics &m) {
    // Without a calibration the area in cm² is null, while the count of contact cells is always
    // given.
    json j{{"total", m.total},
           {"peak", m.peak},
           {"mean", m.mean},
           {"contact_cells", m.loaded},
           {"contact_area_cm2", m.calibrated ? json(m.area_cm2) : json(nullptr)},
           {"left", m.left},
           {"right", m.right},
           {"front", m.front},
           {"rear", m.rear}};
    j["units"] = m.calibrated ? json{{"pressure", "kPa"}, {"load", "N"}, {"area", "cm²"}}
                              : json{{"pressure", "raw"}, {"load", "raw"}, {"area", nullptr}};
    // The position and both percentages exist only together. Otherwise they are written as null
    // instead of being left out, so the keys do not change from image to image.
    if (m.has_cop) {
        j["cop"] = json{{"row", m.cop_row}, {"col", m.cop_col}};
        j["symmetry_pct"] = m.si;
        j["front_pct"] = m.front_pct;
    } else {
        j["cop"] = nullptr;
        j["symmetry_pct"] = nullptr;
        j["front_pct"] = nullptr;
    }
    return j;
}

json region_table_json(const matimage::RegionTable &t, double area_above, bool diff) {
    // Two decimals: 12.346 becomes 12.35. The rounding is for the output only and happens after
    // all figures are computed, so rounded regions need not add up exactly to total_load.
    auto r2 = [](double v) { return std::round(v * 100) / 100; };
    const bool cal = t.calibrated;
    json regions = json::array();
    for (const matimage::RegionFigures &g : t.regions) {
        regions.push_back(json{{"row", g.row_band},
                               {"col", g.col_band},
                               {"first_row", g.first_row},
                               {"last_row", g.last_row},
                               {"first_col", g.first_col},
                               {"last_col", g.last_col},
                               {"load", r2(g.load)},
                               {"share_pct", r2(g.share_pct)},
                               {"mean", r2(g.mean)},
                               {"peak", r2(g.peak)},
                               {"contact_area", r2(g.contact_area)},
                               {"above_area", r2(g.above_area)}});
    }
    const char *pressure = cal ? "kPa" : "raw";
    // With diff the table holds differences between two tables, so a share that goes from 40 % to
    // 45 % is 5 percentage points, not 5 %. Without a calibration areas are counted in cells, and
    // the threshold area_above is in the same raw unit as the pressures.
    return json{{"grid", {{"rows", t.grid.rows}, {"cols", t.grid.cols}}},
                {"units",
                 {{"load", cal ? "N" : "raw"},
                  {"share_pct", diff ? "percentage points" : "%"},
                  {"pressure", pressure},
                  {"area", cal ? "cm²" : "cells"}}},
                {"area_above", {{"value", area_above}, {"unit", pressure}}},
                {"total_load", r2(t.total_load)},
                {"regions", std::move(regions)}};
}

json load_check_json(const matimage::LoadCheck &c, std::optional<double> rider_kg,
                     std::optional<double> saddle_kg) {
    using matimage::LoadVerdict;
    // Only these verdicts come from a comparison with an expected load. For the others expected_n
    // and deviation_pct are null, so that a leftover 0 is not read as a perfect match.
    const bool compared = c.verdict == LoadVerdict::AGREES || c.verdict == LoadVerdict::LOW ||
                          c.verdict == LoadVerdict::HIGH;
    auto r1 = [](double v) { return std::round(v * 10) / 10; };
    auto kg = [](std::optional<double> v) { return v ? json(*v) : json(nullptr); };
    // The measured load depends on the calibration alone: it is given even when there was nothing
    // to compare it with. The weights go out as they came in, unrounded.
    return json{{"measured_n",
                 c.verdict == LoadVerdict::UNCALIBRATED ? json(nullptr) : json(r1(c.measured_n))},
                {"expected_n", compared ? json(r1(c.expected_n)) : json(nullptr)},
                {"deviation_pct", compared ? json(r1(c.deviation_pct)) : json(nullptr)},
                {"verdict", matimage::verdict_name(c.verdict)},
                {"rider_kg", kg(rider_kg)},
                {"saddle_kg", kg(saddle_kg)}};
}

std::string image_json(const std::string &mat, const Image &img, const matimage::Calibration *cal,
                       const ImageRegions *regions) {
    // The array of values lives from image to image and its numbers are overwritten in place:
    // making and freeing 448 JSON numbers for every image was most of matd's work per image. It
    // is lent to the image's object for the dump and taken back.
    thread_local json values = json::array();
    // Elements that resize adds are null, so a first image takes the assigning branch below and
    // later ones the overwriting branch. Being thread_local, the array needs no lock.
    auto &v = values.get_ref<json::array_t &>();
    v.resize(img.values.size());
    // img.units must hold at least as many entries as img.values here, since v has the size of
    // values.
    if (cal && cal->valid()) {
        for (size_t i = 0; i < v.size(); ++i) {
            const double x = std::round(img.units[i] * 10) / 10;
            // get_ptr gives null when the element holds another kind of value. That happens at
            // first use and whenever calibrated and raw images alternate on this thread: the
            // element is then replaced by a float, and the next calibrated image overwrites it in
            // place.
            if (auto *p = v[i].get_ptr<json::number_float_t *>())
                *p = x;
            else
                v[i] = x;
        }
    } else {
        for (size_t i = 0; i < v.size(); ++i) {
            // The same for raw values, which are kept as unsigned numbers.
            if (auto *p = v[i].get_ptr<json::number_unsigned_t *>())
                *p = img.values[i];
            else
                v[i] = img.values[i];
        }
    }
    json j{{"mat", mat},
           {"seq", img.seq},
           {"time_us", img.time_us},
           {"rows", matimage::ROWS},
           {"cols", matimage::COLS},
           {"unit", matimage::unit_name(cal)},
           {"values", nullptr},
           {"metrics", metrics_json(img.metrics)}};
    // Regions are computed anew for this text. An invalid calibration is passed on as none, so the
    // table is in raw units exactly when the values above are.
    if (regions) {
        const matimage::Calibration *shown = cal && cal->valid() ? cal : nullptr;
        j["regions"] = region_table_json(
            matimage::compute_regions(img.units, matimage::RegionGrid{}, regions->contact,
                                      regions->area_above, shown),
            regions->area_above);
    }
    json &slot = j["values"];
    // The two swaps belong together around the dump. Without the second the array would be freed
    // with j, and values would be left null, on which the next call's get_ref throws.
    slot.swap(values);
    std::string text = dump(j);
    slot.swap(values);
    return text;
}

json tare_json(const Mat &m) {
    const TareBaseline *t = m.tare();
    // taken is null as long as the mat has no tare baseline; the state and the number of frames
    // are given regardless.
    return json{{"state", m.tare_state()},
                {"frames", m.tare_frames()},
                {"taken", t ? json(iso_utc(t->taken_us)) : json(nullptr)}};
}

json mat_json(const Mat &m, uint64_t mono_us) {
    const MatInfo &info = m.info();
    auto latest = m.latest();
    auto age = m.last_image_age_s(mono_us);
    // A device no probe has recognised has no type, speed or protocol yet.
    const bool known = !info.type.empty();
    // mono_us must be from the monotonic clock the mat's images are stamped with, as both fps and
    // last_image_age_s are worked out against it. The metrics are those of the latest image and
    // null before the first one.
    json j{{"name", info.name},
           {"type", known ? json(info.type) : json(nullptr)},
           {"speed", known ? json(info.speed) : json(nullptr)},
           {"protocol", known ? json(info.binary ? "binary" : "ascii") : json(nullptr)},
           {"state", phase_name(m.phase())},
           {"reason", optional_text(m.reason())},
           {"images", m.images()},
           {"damaged", m.damaged()},
           {"skipped", m.skipped()},
           {"fps", m.fps(mono_us)},
           {"status", optional_text(m.status())},
           {"last_image_age_s", age ? json(*age) : json(nullptr)},
           {"tare", tare_json(m)},
           {"recording",
            json{{"active", m.recording_id.has_value()}, {"id", optional_text(m.recording_id)}}},
           {"recording_error", optional_text(m.recording_error)},
           {"metrics", latest ? metrics_json(latest->metrics) : json(nullptr)},
           {"unit", matimage::unit_name(m.calibration())},
           {"calibrated", m.calibration() != nullptr && m.calibration()->valid()}};
    return j;
}

json reply_json(const Reply &r) {
    return json{{"seq", r.seq}, {"text", r.text}, {"kind", reply_kind_name(r.kind)}};
}

json mats_json(const Board &board, uint64_t mono_us) {
    json list = json::array();
    for (const auto &[name, m] : board.mats())
        list.push_back(mat_json(*m, mono_us));
    // The list is wrapped in an object, so further keys can be added without breaking clients.
    return json{{"mats", std::move(list)}};
}

json recording_json(const RecordingInfo &r) {
    // end is null when the recording has no end time; the other fields are always filled.
    return json{{"id", r.id},
                {"mat", r.mat},
                {"name", r.name},
                {"note", r.note},
                {"type", r.type},
                {"speed", r.speed},
                {"start", r.start},
                {"end", optional_text(r.end)},
                {"active", r.active},
                {"images", r.images},
                {"duration_s", r.duration_s},
                {"size_bytes", r.size_bytes}};
}

json summary_json(const RecordingSummary &r) {
    json peak = json::array(), mean = json::array();
    // Taken once before the loop, as calling mean() for each cell would repeat its work every
    // time.
    auto mean_values = r.maps().mean();
    // Both arrays get one number for each cell in the same order. The peak is passed on as it is,
    // the mean rounded to one decimal: 20.26 becomes 20.3.
    for (int i = 0; i < matimage::CELLS; ++i) {
        peak.push_back(r.maps().peak()[i]);
        mean.push_back(std::round(mean_values[i] * 10) / 10);
    }
    // A moment without a figure is written as null, not skipped: 1.5, nothing, 2.0 gives [1.5,
    // null, 2.0]. Skipping it would shift the later entries against t_s.
    auto optional = [](const std::vector<std::optional<double>> &v) {
        json a = json::array();
        for (const auto &x : v)
            a.push_back(x ? json(*x) : json(nullptr));
        return a;
    };
    const RecordingSeries &s = r.series();
    bool cal = r.calibration() != nullptr;
    // scale_max is derived from the highest cell of the peak map. Only the total load changes its
    // unit with the calibration; the other series have the same unit in both cases.
    return json{{"unit", r.unit()},
                {"peak", std::move(peak)},
                {"mean", std::move(mean)},
                {"scale_max", matimage::nice_scale_max(matimage::max_value(r.maps().peak()))},
                {"series",
                 {{"t_s", s.t_s},
                  {"total", s.total},
                  {"symmetry_pct", optional(s.symmetry_pct)},
                  {"cop_row", optional(s.cop_row)},
                  {"front_pct", optional(s.front_pct)}}},
                {"series_units",
                 {{"t_s", "s"},
                  {"total", cal ? "N" : "raw"},
                  {"symmetry_pct", "%"},
                  {"cop_row", "row"},
                  {"front_pct", "%"}}}};
}

json colormaps_json() {
    json j = json::object();
    // These names become the keys of the answer, so renaming one changes the API. A new colour map
    // needs its own row here to be served.
    const std::pair<const char *, matimage::ColorMapId> maps[] = {
        {"viridis", matimage::ColorMapId::VIRIDIS},
        {"inferno", matimage::ColorMapId::INFERNO},
        {"clinical", matimage::ColorMapId::CLINICAL}};
    for (const auto &[name, id] : maps) {
        // Each table goes out in its own order as [r, g, b] triples, so a client looks a colour up
        // by its index.
        json t = json::array();
        for (const auto &c : matimage::colormap_table(id))
            t.push_back(json::array({c.r, c.g, c.b}));
        j[name] = std::move(t);
    }
    return j;
}

}  // namespace matd
