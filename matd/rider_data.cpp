/*
 * Collects what is stored about one rider into a JSON download, or erases it. Both jobs first load
 * the rider and the rider's fittings through one helper, then follow each fitting to its
 * recordings. The export only reads; the erasure checks the whole plan first and then deletes from
 * the leaves up: recording file, recording rows, fitting, rider. Without a store both answer 503;
 * without a recorder the recordings are known only by the ids the store holds.
 */
#include "rider_data.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fitting_api.h"
#include "json_view.h"

namespace matd {

namespace {

// Points into r itself, so it is good only while that record's value stays in place; null when the
// field holds something other than an integer.
const int64_t *ref(Record &r, const char *field) {
    return std::get_if<int64_t>(&r.values[field]);
}

// The rider and the rider's fittings.
StoreResult rider_fittings(FittingStore &store, int64_t id, Record &rider,
                           std::vector<Record> &fittings) {
    // The list is asked for only once the rider is found, so an unknown id gives an error and not
    // an empty list of fittings.
    StoreResult r = store.get(Entity::RIDER, id, rider);
    return r.ok() ? store.list(Entity::FITTING, fittings, "rider_id", id) : r;
}

}  // namespace

ApiReply RiderData::export_rider(int64_t id, const std::string &exported_at) {
    if (!store_) return error_reply(503, "the fitting records are off");
    Record rider;
    std::vector<Record> fittings;
    if (StoreResult r = rider_fittings(*store_, id, rider, fittings); !r.ok())
        return store_reply(r);
    json doc{{"exported", exported_at}, {"rider", record_json(rider)}, {"fittings", json::array()}};
    for (Record &f : fittings) {
        json fj{{"fitting", record_json(f)}};
        // Each turn names the entity, the fitting's field with its id, and the key it gets in the
        // export.
        for (auto [e, field, key] : {std::tuple{Entity::HORSE, "horse_id", "horse"},
                                     std::tuple{Entity::FITTER, "fitter_id", "fitter"}}) {
            Record one;
            const int64_t *rid = ref(f, field);
            // An unset reference, or one whose record cannot be read, becomes null, so both keys
            // are present in every fitting. rid is tested before it is dereferenced.
            fj[key] = rid && store_->get(e, *rid, one).ok() ? record_json(one) : json(nullptr);
        }
        fj["saddles"] = json::array();
        // A saddle that cannot be read is left out, so the array may be shorter than the fitting's
        // own list.
        for (int64_t sid : f.saddles.value_or(std::vector<int64_t>{})) {
            Record one;
            if (store_->get(Entity::SADDLE, sid, one).ok())
                fj["saddles"].push_back(record_json(one));
        }
        std::vector<RecordingLink> links;
        if (StoreResult r = store_->recordings_of(f.id, links); !r.ok()) return store_reply(r);
        fj["recordings"] = json::array();
        for (const RecordingLink &l : links) {
            RecordingInfo info;
            // A recording the recorder does not know still appears, with its id alone; its saddle
            // and segments come from the store and are added either way.
            json rj = rec_ && rec_->find(l.recording, info) ? recording_json(info)
                                                            : json{{"id", l.recording}};
            rj["saddle_id"] = l.saddle;
            std::vector<Segment> segs;
            store_->segments_of(l.recording, segs);
            rj["segments"] = json::array();
            for (const Segment &s : segs)
                rj["segments"].push_back({{"id", s.id},
                                          {"label", s.label},
                                          {"from_s", s.from_s},
                                          {"to_s", s.to_s ? json(*s.to_s) : json(nullptr)}});
            fj["recordings"].push_back(std::move(rj));
        }
        doc["fittings"].push_back(std::move(fj));
    }
    ApiReply reply = json_reply(200, dump(doc));
    // The id is a number, so the file name needs no quoting: rider 7 gives rider-7.json.
    reply.headers.emplace_back("Content-Disposition",
                               "attachment; filename=\"rider-" + std::to_string(id) + ".json\"");
    return reply;
}

// what is set only when everything has been erased; on an error reply it stays as the caller
// passed it.
ApiReply RiderData::erase_rider(int64_t id, std::string &what) {
    if (!store_) return error_reply(503, "the fitting records are off");
    Record rider;
    std::vector<Record> fittings;
    if (StoreResult r = rider_fittings(*store_, id, rider, fittings); !r.ok())
        return store_reply(r);
    // First every check, so an erase either runs through or changes nothing it could foresee.
    std::vector<std::pair<int64_t, std::vector<RecordingLink>>> plan;
    for (const Record &f : fittings) {
        std::vector<RecordingLink> links;
        if (StoreResult r = store_->recordings_of(f.id, links); !r.ok()) return store_reply(r);
        for (const RecordingLink &l : links) {
            RecordingInfo info;
            // One recording still being written refuses the whole request, before the second pass
            // has removed anything.
            if (rec_ && rec_->find(l.recording, info) && info.active)
                return error_reply(409,
                                   "recording " + l.recording + " is being written: stop it first");
        }
        plan.emplace_back(f.id, std::move(links));
    }
    json erased_recordings = json::array();
    for (auto &[fitting, links] : plan) {
        for (const RecordingLink &l : links) {
            // The file goes for good: deleted/ keeps what a fitter deletes, not what is erased.
            std::string path = rec_ ? rec_->file(l.recording) : "";
            // The path was taken before remove(), which forgets the id. With no file, only the
            // store's rows are left to delete.
            if (rec_ && !path.empty()) {
                RecordingResult moved = rec_->remove(l.recording);
                if (moved.error == RecordingError::NONE) {
                    // Keeps the trailing slash, as moved.text is relative to the record folder:
                    // /rec/a.dat moved to deleted/a.dat gives /rec/deleted/a.dat.
                    std::string dir = path.substr(0, path.rfind('/') + 1);
                    // ENOENT passes, because a file that is already gone is the result wanted.
                    if (unlink((dir + moved.text).c_str()) != 0 && errno != ENOENT)
                        return error_reply(
                            500, "cannot delete " + dir + moved.text + ": " + strerror(errno));
                } else if (moved.error != RecordingError::NOT_FOUND) {
                    return error_reply(
                        500, "cannot delete recording " + l.recording + ": " + moved.text);
                }
            }
            // Its link, segments and index row.
            if (StoreResult r = store_->forget_recording(l.recording); !r.ok())
                return store_reply(r);
            erased_recordings.push_back(l.recording);
        }
        // A fitting goes after its recordings and the rider last, so when an error stops the run,
        // a repeated call still finds the rider and the fittings not yet removed.
        if (StoreResult r = store_->remove(Entity::FITTING, fitting); !r.ok())
            return store_reply(r);
    }
    if (StoreResult r = store_->remove(Entity::RIDER, id); !r.ok()) return store_reply(r);
    what = "erase rider " + std::to_string(id) + ": " + std::to_string(plan.size()) +
           " fittings, " + std::to_string(erased_recordings.size()) + " recordings";
    return json_reply(200, dump(json{{"erased", true},
                                     {"rider_id", id},
                                     {"fittings", plan.size()},
                                     {"recordings", erased_recordings}}));
}

}  // namespace matd
