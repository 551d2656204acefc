/*
 * Answers the API's calls on fitting records. handle picks a branch from the path's parts, the
 * body is turned into a Record or SegmentChange, the store does the work, and its StoreResult
 * becomes JSON or, through store_reply, an error status. The JSON's shape and types are checked
 * here, while further rules on the values are left to the store. store_ may be null: handle and
 * mark then answer 503, and the methods handle calls rely on that test having been made. rec_ may
 * be null too and is tested before each use.
 */
#include "fitting_api.h"

#include <limits>

#include "json_view.h"
#include "parse_number.h"
#include "recording_view.h"
#include "recordings.h"

namespace matd {

namespace {

// A reply that names the field at fault: {"error":"...","field":"weight_kg"}.
ApiReply field_error(unsigned status, const std::string &field, const std::string &text) {
    // error_reply sets the status and the log line; only the body is rebuilt to add the field, so
    // the log carries the text alone. With no field the plain error body stays.
    ApiReply r = error_reply(status, text);
    if (!field.empty()) {
        json j = error_json(text);
        j["field"] = field;
        r.body = dump(j);
    }
    return r;
}

// A positive id; 0 when the text is none.
int64_t parse_id(const std::string &s) {
    int64_t v = 0;
    // Stored ids are positive, so 0 is free to mean "no id": "0" and "-3" both end as 0, and
    // callers need a single test.
    return mat::parse_number(s, v) && v > 0 ? v : 0;
}

json link_json(const RecordingLink &l) {
    return {{"recording", l.recording}, {"fitting_id", l.fitting}, {"saddle_id", l.saddle}};
}

// The body's fields as store values; "id" is the path's, so one sent back is ignored. The
// store checks each against its field's type.
bool body_record(const std::string &body, Record &out, ApiReply &err) {
    // out is filled while the fields are read, so after a false return it may hold some of them;
    // callers must drop it and send err.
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
            // Set before the loop, so that an empty list reaches the store as a list with nothing
            // in it, distinct from a body that has no "saddles" at all.
            out.saddles.emplace();
            for (const json &s : v) {
                // 3.0 is refused, being a float. An unsigned value beyond the int64_t range turns
                // negative in the conversion and so fails the same test as 0 or -1.
                if (!s.is_number_integer() || s.get<int64_t>() <= 0) {
                    err = field_error(400, key, "saddles must be a list of saddle ids");
                    return false;
                }
                out.saddles->push_back(s.get<int64_t>());
            }
            continue;
        }
        // Null is kept as an entry holding monostate, so the store can tell it from a field left
        // out. The unsigned test must stay ahead of is_number_integer, which is true for unsigned
        // values too: 9223372036854775808, one above the int64_t maximum, is stored as a double
        // instead of wrapping to a negative number.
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
            // Booleans, objects and lists under any key but "saddles" end here.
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
        // A known field with a value of the wrong type fails its own test and drops to the last
        // branch. No field is required here, as a change may name just one; a new segment's are
        // checked in segments().
        if (key == "label" && v.is_string()) {
            out.label = v.get<std::string>();
        } else if ((key == "from_s" || key == "to_s") && v.is_number()) {
            (key == "from_s" ? out.from_s : out.to_s) = v.get<double>();
        } else if (key == "id" || key == "recording") {
            continue;  // the path's
        } else {
            // Tells the two causes apart: {"label":5} gets "label must be a text", while a key
            // that is none of the three gets "no such field of a segment".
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

// The path's first part is the table's name, which collection() also uses as the key of the list
// it returns. Null means that the path names no record type.
const EntityDef *def_of(const std::string &collection) {
    for (const EntityDef &s : entity_defs())
        if (collection == s.table) return &s;
    return nullptr;
}

}  // namespace

ApiReply store_reply(const StoreResult &r) {
    // Meant for failures: callers test ok() first, and a NONE that did get here would leave the
    // switch and be answered as a 500. There is no default case, so a compiler's switch warnings
    // can point out a kind added later.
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

namespace {

// The reverse of body_record's conversion: whole numbers stay whole, and monostate goes out as
// null.
json value_json(const DbValue &v) {
    if (const int64_t *n = std::get_if<int64_t>(&v)) return *n;
    if (const double *d = std::get_if<double>(&v)) return *d;
    if (const std::string *t = std::get_if<std::string>(&v)) return *t;
    return nullptr;
}

}  // namespace

json record_json(const Record &r) {
    json j{{"id", r.id}};
    for (const auto &[name, v] : r.values)
        j[name] = value_json(v);
    // Left out when unset, so a record without a saddle list shows no such key, while an empty
    // list shows as [].
    if (r.saddles) j["saddles"] = *r.saddles;
    return j;
}

ApiReply FittingApi::handle(const std::string &method, const std::vector<std::string> &parts,
                            const std::string &query, const std::string &body) {
    if (!store_) return error_reply(503, "the fitting records are off: " + why_);
    // The route table has matched: "riders", "riders/{}", "fittings/{}/recordings[/{}]",
    // "fittings/{}/export", "recordings/{}/fitting", "recordings/{}/segments[/{}]".
    if (parts.size() >= 3 && parts[0] == "recordings" && parts[2] == "segments")
        return segments(parts[1], method, parts, body);
    // Takes every remaining three-part "recordings" path without looking at parts[2], so the
    // segments branch must stay above it; otherwise "recordings/{}/segments" would be answered
    // with the fitting link.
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
    // An unusable id in the path is a 404, like a row that does not exist; in a query or a body it
    // is a 400 naming the field.
    if (!id) return error_reply(404, "no such " + std::string(s->singular));
    if (parts.size() == 2) return one(*s, id, method, body);
    // From here on the record type is not tested again: among the routes listed above, only
    // fittings still have a third part, so id is a fitting's.
    if (parts.size() == 3 && parts[2] == "export") return export_fitting(id);
    if (method == "DELETE" && parts.size() == 4) {
        if (!valid_recording_id(parts[3])) return error_reply(404, "no such recording");
        StoreResult r = store_->unlink_recording(id, parts[3]);
        return r.ok() ? json_reply(200, dump(json{{"recording", parts[3]}, {"deleted", true}}))
                      : store_reply(r);
    }
    return links(id, method, body);
}

// Reads the row back from the store, so after a create or a change the reply shows what is stored
// and not what was sent. If the row cannot be read, the store's own error replaces the status
// passed in.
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
    // Only reference fields filter; other parameters are ignored, and an empty value counts as
    // absent.
    for (const FieldDef &f : s.fields) {
        std::string v = f.type == FieldType::REF ? query_param(query, f.name) : "";
        if (v.empty()) continue;
        ref = f.name;
        // The assignment is intended: parse_id's 0 is both the failure mark and the value tested.
        // "rider_id=3" leaves ref_id at 3, "rider_id=0" is refused.
        if (!(ref_id = parse_id(v)))
            return field_error(400, f.name, std::string(f.name) + " must be an id");
    }
    std::vector<Record> all;
    StoreResult r = store_->list(s.entity, all, ref, ref_id);
    if (!r.ok()) return store_reply(r);
    json list = json::array();
    for (const Record &rec : all)
        list.push_back(record_json(rec));
    // The list goes under the table's name, as in {"riders":[...]}.
    return json_reply(200, dump(json{{s.table, std::move(list)}}));
}

ApiReply FittingApi::one(const EntityDef &s, int64_t id, const std::string &method,
                         const std::string &body) {
    // Returns at once, as there is no row left to read back; PATCH and a plain read both end in
    // record_reply below.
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
    // A POST that succeeds falls through to the listing, so its reply is the fitting's whole list
    // of links with status 200, not the new link alone.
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
        // The id's form is checked before rec_->file() sees it, and rec_ itself must be tested in
        // between, as it is null when recording is off.
        if (!valid_recording_id(id))
            return field_error(400, "recording", "recording must be a recording's id");
        if (!rec_) return error_reply(409, "recording is off (no --record-dir)");
        // An empty file name means there is no such recording. The id came in the body, so this is
        // a 400 naming the field and not a 404.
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

void FittingApi::add_recording_fields(const std::string &recording, json &j) {
    // The defaults go in first, so a recording's JSON has all three keys even when the store is
    // off or a lookup fails; such errors are not passed on.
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
    // The order matters: rec_ is tested before it is used, and find fills info, whose duration_s
    // the store gets with each new or changed segment.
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
        // Fields the body leaves out stay unset in c: {"to_s":42.5} sets to_s alone. out receives
        // the segment that the reply shows.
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
        // Names the first one missing, in this order. It also guards the dereferences below, which
        // need all three to be set.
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
    // Tested here as well, because this call does not come through handle.
    if (!store_) return error_reply(503, "the fitting records are off: " + why_);
    json j = json::parse(body, nullptr, false);
    if (j.is_discarded() || !j.is_object())
        return error_reply(400, "the body must be a JSON object");
    // The label must be present even when it is null: {} is refused, so that a forgotten field is
    // not taken for a request to close the segment.
    auto l = j.find("label");
    if (l == j.end() || !(l->is_string() || l->is_null()))
        return field_error(400, "label", "label must be a text, or null to close the segment");
    // Even from_s and to_s are refused, since the time of a tap is the caller's at_s and not the
    // body's.
    for (const auto &[key, v] : j.items())
        if (key != "label") return field_error(400, key, "no such field of a tap");
    std::optional<std::string> label;
    // A null label leaves this unset, which is how the store is told to close without opening.
    if (l->is_string()) label = l->get<std::string>();
    std::optional<Segment> closed, opened;
    StoreResult r = store_->mark(recording, at_s, label, closed, opened);
    if (!r.ok()) return store_reply(r);
    // Both keys are sent every time, with null for a segment the store did not set.
    return json_reply(200, dump(json{{"closed", optional_segment_json(closed)},
                                     {"open", optional_segment_json(opened)}}));
}

}  // namespace matd
