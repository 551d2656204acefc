#include "fitting_api.h"

#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <tuple>

#include "fitting_export.h"
#include "json_view.h"
#include "parse_number.h"
#include "recording_analysis.h"
#include "recording_view.h"
#include "recordings.h"

namespace matd {

namespace {

// A reply that names the field at fault: {"error":"...","field":"weight_kg"}.
ApiReply field_error(unsigned status, const std::string &field, const std::string &text) {
    ApiReply r = error_reply(status, text);
    if (!field.empty()) {
        json j = error_json(text);
        j["field"] = field;
        r.body = dump(j);
    }
    return r;
}

ApiReply store_reply(const StoreResult &r) {
    switch (r.kind) {
        case StoreResult::Kind::NONE:
            break;
        case StoreResult::Kind::INVALID:
            return field_error(400, r.field, r.text);
        case StoreResult::Kind::NOT_FOUND:
            return field_error(404, r.field, r.text);
        case StoreResult::Kind::IN_USE:
            return field_error(409, r.field, r.text);
        case StoreResult::Kind::FULL:
            return error_reply(507, r.text);
        case StoreResult::Kind::FAILED:
            return error_reply(500, r.text);
    }
    return error_reply(500, "the fitting records failed");
}

// A positive id; 0 when the text is none.
int64_t parse_id(const std::string &s) {
    int64_t v = 0;
    return mat::parse_number(s, v) && v > 0 ? v : 0;
}

json value_json(const DbValue &v) {
    if (const int64_t *n = std::get_if<int64_t>(&v)) return *n;
    if (const double *d = std::get_if<double>(&v)) return *d;
    if (const std::string *t = std::get_if<std::string>(&v)) return *t;
    return nullptr;
}

json record_json(const Record &r) {
    json j{{"id", r.id}};
    for (const auto &[name, v] : r.values)
        j[name] = value_json(v);
    if (r.saddles) j["saddles"] = *r.saddles;
    return j;
}

json link_json(const RecordingLink &l) {
    return {{"recording", l.recording}, {"fitting_id", l.fitting}, {"saddle_id", l.saddle}};
}

// The body's fields as store values; "id" is the path's, so one sent back is ignored. The
// store checks each against its field's type.
bool body_record(const std::string &body, Record &out, ApiReply &err) {
    json j = json::parse(body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        err = error_reply(400, "the body must be a JSON object");
        return false;
    }
    for (const auto &[key, v] : j.items()) {
        if (key == "id") continue;
        if (key == "saddles") {
            if (!v.is_array()) {
                err = field_error(400, key, "saddles must be a list of saddle ids");
                return false;
            }
            out.saddles.emplace();
            for (const json &s : v) {
                if (!s.is_number_integer() || s.get<int64_t>() <= 0) {
                    err = field_error(400, key, "saddles must be a list of saddle ids");
                    return false;
                }
                out.saddles->push_back(s.get<int64_t>());
            }
            continue;
        }
        if (v.is_null())
            out.values[key] = std::monostate{};
        else if (v.is_string())
            out.values[key] = v.get<std::string>();
        else if (v.is_number_unsigned() &&
                 v.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            out.values[key] = v.get<double>();
        else if (v.is_number_integer())
            out.values[key] = v.get<int64_t>();
        else if (v.is_number_float())
            out.values[key] = v.get<double>();
        else {
            err = field_error(400, key, key + " must be a text, a number or null");
            return false;
        }
    }
    return true;
}

json optional_segment_json(const std::optional<Segment> &s) {
    return s ? segment_range_json(*s) : json(nullptr);
}

// A segment's fields from a body: label a text, from_s and to_s numbers; anything else named.
bool body_segment(const std::string &body, SegmentChange &out, ApiReply &err) {
    json j = json::parse(body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        err = error_reply(400, "the body must be a JSON object");
        return false;
    }
    for (const auto &[key, v] : j.items()) {
        if (key == "label" && v.is_string()) {
            out.label = v.get<std::string>();
        } else if ((key == "from_s" || key == "to_s") && v.is_number()) {
            (key == "from_s" ? out.from_s : out.to_s) = v.get<double>();
        } else if (key == "id" || key == "recording") {
            continue;  // the path's
        } else {
            bool known = key == "label" || key == "from_s" || key == "to_s";
            err = field_error(400, key,
                              !known           ? "no such field of a segment"
                              : key == "label" ? "label must be a text"
                                               : key + " must be a number of seconds");
            return false;
        }
    }
    return true;
}

const EntityDef *def_of(const std::string &collection) {
    for (const EntityDef &s : entity_defs())
        if (collection == s.table) return &s;
    return nullptr;
}

}  // namespace

ApiReply FittingApi::handle(const std::string &method, const std::vector<std::string> &parts,
                            const std::string &query, const std::string &body) {
    if (!store_) return error_reply(503, "the fitting records are off: " + why_);
    // The route table has matched: "riders", "riders/{}", "fittings/{}/recordings[/{}]",
    // "fittings/{}/export", "recordings/{}/fitting", "recordings/{}/segments[/{}]".
    if (parts.size() >= 3 && parts[0] == "recordings" && parts[2] == "segments")
        return segments(parts[1], method, parts, body);
    if (parts.size() == 3 && parts[0] == "recordings") {
        if (!valid_recording_id(parts[1])) return error_reply(404, "no such recording");
        RecordingLink l;
        StoreResult r = store_->recording_link(parts[1], l);
        return r.ok() ? json_reply(200, dump(link_json(l))) : store_reply(r);
    }
    const EntityDef *s = parts.empty() ? nullptr : def_of(parts[0]);
    if (!s) return error_reply(404, "no such endpoint");
    if (parts.size() == 1) return collection(*s, method, query, body);
    int64_t id = parse_id(parts[1]);
    if (!id) return error_reply(404, "no such " + std::string(s->singular));
    if (parts.size() == 2) return one(*s, id, method, body);
    if (parts.size() == 3 && parts[2] == "export") return export_fitting(id);
    if (method == "DELETE" && parts.size() == 4) {
        if (!valid_recording_id(parts[3])) return error_reply(404, "no such recording");
        StoreResult r = store_->unlink_recording(id, parts[3]);
        return r.ok() ? json_reply(200, dump(json{{"recording", parts[3]}, {"deleted", true}}))
                      : store_reply(r);
    }
    return links(id, method, body);
}

ApiReply FittingApi::record_reply(unsigned status, Entity e, int64_t id) {
    Record r;
    StoreResult g = store_->get(e, id, r);
    return g.ok() ? json_reply(status, dump(record_json(r))) : store_reply(g);
}

ApiReply FittingApi::collection(const EntityDef &s, const std::string &method,
                                const std::string &query, const std::string &body) {
    if (method == "POST") {
        Record in;
        ApiReply err;
        if (!body_record(body, in, err)) return err;
        int64_t id = 0;
        StoreResult r = store_->create(s.entity, in, id);
        return r.ok() ? record_reply(201, s.entity, id) : store_reply(r);
    }
    // ?rider_id=3 and the like: the rows that name that one.
    std::string ref;
    int64_t ref_id = 0;
    for (const FieldDef &f : s.fields) {
        std::string v = f.type == FieldType::REF ? query_param(query, f.name) : "";
        if (v.empty()) continue;
        ref = f.name;
        if (!(ref_id = parse_id(v)))
            return field_error(400, f.name, std::string(f.name) + " must be an id");
    }
    std::vector<Record> all;
    StoreResult r = store_->list(s.entity, all, ref, ref_id);
    if (!r.ok()) return store_reply(r);
    json list = json::array();
    for (const Record &rec : all)
        list.push_back(record_json(rec));
    return json_reply(200, dump(json{{s.table, std::move(list)}}));
}

ApiReply FittingApi::one(const EntityDef &s, int64_t id, const std::string &method,
                         const std::string &body) {
    if (method == "DELETE") {
        StoreResult r = store_->remove(s.entity, id);
        return r.ok() ? json_reply(200, dump(json{{"id", id}, {"deleted", true}})) : store_reply(r);
    }
    if (method == "PATCH") {
        Record change;
        ApiReply err;
        if (!body_record(body, change, err)) return err;
        StoreResult r = store_->update(s.entity, id, change);
        if (!r.ok()) return store_reply(r);
    }
    return record_reply(200, s.entity, id);
}

ApiReply FittingApi::links(int64_t fitting, const std::string &method, const std::string &body) {
    if (method == "POST") {
        json j = json::parse(body, nullptr, false);
        if (j.is_discarded() || !j.is_object())
            return error_reply(400, "the body must be a JSON object");
        auto rec = j.find("recording");
        if (rec == j.end() || !rec->is_string())
            return field_error(400, "recording", "recording must be a recording's id");
        auto saddle = j.find("saddle_id");
        if (saddle == j.end() || !saddle->is_number_integer() || saddle->get<int64_t>() <= 0)
            return field_error(400, "saddle_id", "saddle_id must be an id");
        std::string id = rec->get<std::string>();
        if (!valid_recording_id(id))
            return field_error(400, "recording", "recording must be a recording's id");
        if (!rec_) return error_reply(409, "recording is off (no --record-dir)");
        if (rec_->file(id).empty()) return field_error(400, "recording", "no recording " + id);
        StoreResult r = store_->link_recording({id, fitting, saddle->get<int64_t>()});
        if (!r.ok()) return store_reply(r);
    }
    std::vector<RecordingLink> all;
    StoreResult r = store_->recordings_of(fitting, all);
    if (!r.ok()) return store_reply(r);
    json list = json::array();
    for (const RecordingLink &l : all)
        list.push_back(link_json(l));
    return json_reply(200, dump(json{{"recordings", std::move(list)}}));
}

void FittingApi::set_export_dir(std::string dir) {
    export_dir_ = std::move(dir);
    remove_stale_archives(export_dir_);
}

void FittingApi::add_recording_fields(const std::string &recording, json &j) {
    j["fitting_id"] = nullptr;
    j["saddle_id"] = nullptr;
    j["segments"] = json::array();
    if (!store_) return;
    RecordingLink l;
    if (store_->recording_link(recording, l).ok()) {
        j["fitting_id"] = l.fitting;
        j["saddle_id"] = l.saddle;
    }
    std::vector<Segment> all;
    if (store_->segments_of(recording, all).ok())
        for (const Segment &s : all)
            j["segments"].push_back(segment_range_json(s));
}

ApiReply FittingApi::segments(const std::string &recording, const std::string &method,
                              const std::vector<std::string> &parts, const std::string &body) {
    RecordingInfo info;
    if (!valid_recording_id(recording) || !rec_ || !rec_->find(recording, info))
        return error_reply(404, "no such recording");
    if (parts.size() == 4) {
        int64_t sid = parse_id(parts[3]);
        if (!sid) return error_reply(404, "no such segment");
        if (method == "DELETE") {
            StoreResult r = store_->remove_segment(recording, sid);
            return r.ok() ? json_reply(200, dump(json{{"id", sid}, {"deleted", true}}))
                          : store_reply(r);
        }
        SegmentChange c;
        ApiReply err;
        if (!body_segment(body, c, err)) return err;
        Segment out;
        StoreResult r = store_->change_segment(recording, sid, c, info.duration_s, out);
        return r.ok() ? json_reply(200, dump(segment_range_json(out))) : store_reply(r);
    }
    if (method == "POST") {
        SegmentChange c;
        ApiReply err;
        if (!body_segment(body, c, err)) return err;
        for (auto [name, set] : {std::pair<const char *, bool>{"label", c.label.has_value()},
                                 {"from_s", c.from_s.has_value()},
                                 {"to_s", c.to_s.has_value()}})
            if (!set) return field_error(400, name, std::string(name) + " is required");
        Segment s{0, recording, *c.label, *c.from_s, *c.to_s};
        StoreResult r = store_->add_segment(s, info.duration_s);
        return r.ok() ? json_reply(201, dump(segment_range_json(s))) : store_reply(r);
    }
    std::vector<Segment> all;
    StoreResult r = store_->segments_of(recording, all);
    if (!r.ok()) return store_reply(r);
    json list = json::array();
    for (const Segment &s : all)
        list.push_back(segment_range_json(s));
    return json_reply(200, dump(json{{"segments", std::move(list)}}));
}

ApiReply FittingApi::mark(const std::string &recording, double at_s, const std::string &body) {
    if (!store_) return error_reply(503, "the fitting records are off: " + why_);
    json j = json::parse(body, nullptr, false);
    if (j.is_discarded() || !j.is_object())
        return error_reply(400, "the body must be a JSON object");
    auto l = j.find("label");
    if (l == j.end() || !(l->is_string() || l->is_null()))
        return field_error(400, "label", "label must be a text, or null to close the segment");
    for (const auto &[key, v] : j.items())
        if (key != "label") return field_error(400, key, "no such field of a tap");
    std::optional<std::string> label;
    if (l->is_string()) label = l->get<std::string>();
    std::optional<Segment> closed, opened;
    StoreResult r = store_->mark(recording, at_s, label, closed, opened);
    if (!r.ok()) return store_reply(r);
    return json_reply(200, dump(json{{"closed", optional_segment_json(closed)},
                                     {"open", optional_segment_json(opened)}}));
}

namespace {

// A CSV field: quoted when it holds a comma, a quote or a line break.
std::string csv_field(const std::string &t) {
    if (t.find_first_of(",\"\r\n") == std::string::npos) return t;
    std::string q = "\"";
    for (char c : t)
        q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

std::string csv_number(double v) {
    char buf[32];
    snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

// "front left" on the 3 x 3 grid, else "row 1 col 2" (bands counted from the front and the
// rider's left).
std::string region_name(const matimage::RegionGrid &g, const matimage::RegionFigures &r) {
    static const char *const ROWS[] = {"front", "middle", "rear"};
    static const char *const COLS[] = {"left", "middle", "right"};
    if (g.rows == 3 && g.cols == 3) return std::string(ROWS[r.row_band]) + " " + COLS[r.col_band];
    return "row " + std::to_string(r.row_band + 1) + " col " + std::to_string(r.col_band + 1);
}

// One analysed stretch (the whole recording, or a segment) of a recording in the archive.
struct Stretch {
    std::string segment_id, label;
    double from_s = 0, to_s = 0;
};

// The rows of one stretch: one per region, the figures a fitter reads (the mean map's, the
// peak map's peak) and the stretch's load check.
void csv_rows(std::string &csv, const RecordingLink &l, const Stretch &s,
              const matimage::RideAnalysis &a, const CheckWeights &w) {
    matimage::RegionTable mean = fitter_regions(a);
    matimage::LoadCheck lc = load_check_of(a, w);
    bool checked = lc.verdict == matimage::LoadVerdict::AGREES ||
                   lc.verdict == matimage::LoadVerdict::LOW ||
                   lc.verdict == matimage::LoadVerdict::HIGH;
    for (size_t i = 0; i < mean.regions.size(); ++i) {
        const matimage::RegionFigures &r = mean.regions[i];
        std::vector<std::string> f = {l.recording,
                                      std::to_string(l.saddle),
                                      s.segment_id,
                                      s.label,
                                      csv_number(s.from_s),
                                      csv_number(s.to_s),
                                      region_name(mean.grid, r),
                                      std::to_string(a.images()),
                                      a.calibrated() ? "kPa" : "raw",
                                      csv_number(r.load),
                                      csv_number(r.share_pct),
                                      csv_number(r.mean),
                                      csv_number(r.peak),
                                      csv_number(r.contact_area),
                                      csv_number(r.above_area),
                                      csv_number(a.load_mean()),
                                      checked ? csv_number(lc.expected_n) : "",
                                      checked ? csv_number(lc.deviation_pct) : "",
                                      matimage::verdict_name(lc.verdict)};
        std::string line;
        for (const std::string &x : f)
            line += (line.empty() ? "" : ",") + csv_field(x);
        csv += line + "\r\n";
    }
}

// The header names each figure's unit: the recordings' one, or "see unit" when they differ.
std::string csv_header(const std::string &unit, double area_above) {
    bool kpa = unit == "kPa", raw = unit == "raw";
    std::string load = kpa ? "N" : raw ? "raw" : "N or raw: see unit";
    std::string p = kpa ? "kPa" : raw ? "raw" : "kPa or raw: see unit";
    std::string area = kpa ? "cm²" : raw ? "cells" : "cm² or cells: see unit";
    return "recording,saddle_id,segment_id,segment,from (s),to (s),region,images,unit,load (" +
           load + "),share (%),mean pressure (" + p + "),peak pressure (" + p + "),contact area (" +
           area + "),area above " + csv_number(area_above) + " " + (raw ? "raw" : "kPa") + " (" +
           area + "),mean total load (" + load + "),expected load (N),deviation (%),load check\r\n";
}

std::optional<double> weight_of(const Record &r) {
    auto it = r.values.find("weight_kg");
    if (it == r.values.end()) return std::nullopt;
    if (const double *d = std::get_if<double>(&it->second)) return *d;
    if (const int64_t *n = std::get_if<int64_t>(&it->second)) return static_cast<double>(*n);
    return std::nullopt;
}

}  // namespace

ApiReply FittingApi::export_fitting(int64_t id) {
    if (export_dir_.empty()) return error_reply(409, "archives are off (no state folder)");
    Record f;
    if (StoreResult r = store_->get(Entity::FITTING, id, f); !r.ok()) return store_reply(r);
    json doc{{"fitting", record_json(f)}};
    std::optional<double> rider_kg;
    for (auto [e, field, key] : {std::tuple{Entity::RIDER, "rider_id", "rider"},
                                 std::tuple{Entity::HORSE, "horse_id", "horse"},
                                 std::tuple{Entity::FITTER, "fitter_id", "fitter"}}) {
        Record one;
        const int64_t *ref = std::get_if<int64_t>(&f.values[field]);
        bool got = ref && store_->get(e, *ref, one).ok();
        doc[key] = got ? record_json(one) : json(nullptr);
        if (got && e == Entity::RIDER) rider_kg = weight_of(one);
    }
    doc["saddles"] = json::array();
    std::map<int64_t, std::optional<double>> saddle_kg;
    for (int64_t sid : *f.saddles) {
        Record one;
        if (StoreResult r = store_->get(Entity::SADDLE, sid, one); !r.ok()) return store_reply(r);
        saddle_kg[sid] = weight_of(one);
        doc["saddles"].push_back(record_json(one));
    }
    std::vector<RecordingLink> links;
    if (StoreResult r = store_->recordings_of(id, links); !r.ok()) return store_reply(r);

    const std::string top = "fitting-" + std::to_string(id);
    std::vector<ArchivePart> parts(2);
    std::string rows, unit;
    double area_above = 0;
    doc["recordings"] = json::array();
    for (const RecordingLink &l : links) {
        RecordingInfo info;
        const RecordingSummary *s = rec_ ? rec_->find(l.recording, info) : nullptr;
        if (s && info.active)
            return error_reply(409,
                               "recording " + l.recording + " is being written: stop it first");
        json rj = s ? recording_json(info) : json{{"id", l.recording}};
        add_recording_fields(l.recording, rj);
        std::string path = rec_ ? rec_->file(l.recording) : "";
        rj["file"] = nullptr;
        if (!s || path.empty()) {  // gone from the record folder: its records only
            doc["recordings"].push_back(std::move(rj));
            continue;
        }
        // The whole recording, then each segment, analysed in the same two passes.
        std::vector<Stretch> stretches(1);
        stretches[0].label = "whole recording";
        stretches[0].to_s = info.duration_s;
        std::vector<Segment> segs;
        store_->segments_of(l.recording, segs);
        for (const Segment &g : segs)
            stretches.push_back(
                {std::to_string(g.id), g.label, g.from_s, g.to_s.value_or(info.duration_s)});
        std::vector<std::unique_ptr<matimage::RideAnalysis>> analyses;
        for (const Stretch &st : stretches) {
            matimage::RideOptions o;
            o.cal = s->calibration();
            o.any_file = false;
            o.from_s = st.from_s;
            o.to_s = analyses.empty() ? -1 : st.to_s;
            analyses.push_back(std::make_unique<matimage::RideAnalysis>(o));
        }
        std::string why;
        if (!analyse_record(path, analyses, why)) return error_reply(500, why);
        CheckWeights w{rider_kg, saddle_kg.count(l.saddle) ? saddle_kg[l.saddle] : std::nullopt};
        rj.update(recording_figures_json(*s));
        rj["analysis"] = analysis_json(l.recording, std::nullopt, {}, *analyses[0], w);
        for (size_t i = 1; i < analyses.size(); ++i) {
            const Segment &g = segs[i - 1];
            AnalysisQuery q;
            q.from_s = g.from_s;
            q.to_s = stretches[i].to_s;
            rj["segments"][i - 1]["analysis"] = analysis_json(l.recording, g, q, *analyses[i], w);
        }
        rj["file"] = "recordings/" + l.recording + ".csv";
        parts.push_back({top + "/recordings/" + l.recording + ".csv", "", path});
        for (size_t i = 0; i < stretches.size(); ++i)
            csv_rows(rows, l, stretches[i], *analyses[i], w);
        std::string u = s->calibration() ? "kPa" : "raw";
        unit = unit.empty() || unit == u ? u : "mixed";
        area_above = analyses[0]->area_threshold() >= 0
                         ? analyses[0]->area_threshold()
                         : matimage::default_area_threshold(s->calibration());
        doc["recordings"].push_back(std::move(rj));
    }
    parts[0] = {top + "/fitting.json", dump(doc) + "\n", ""};
    parts[1] = {top + "/summary.csv", csv_header(unit, area_above) + rows, ""};

    ArchiveResult a = write_archive(export_dir_, parts);
    switch (a.kind) {
        case ArchiveResult::Kind::NONE:
            break;
        case ArchiveResult::Kind::TOO_BIG:
            return error_reply(413, a.text);
        case ArchiveResult::Kind::FULL:
            return error_reply(507, a.text);
        case ArchiveResult::Kind::FAILED:
            return error_reply(500, a.text);
    }
    ApiReply rep;
    rep.file = a.path;
    rep.file_temporary = true;
    rep.content_type = "application/gzip";
    rep.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + top + ".tar.gz\"");
    return rep;
}

}  // namespace matd
