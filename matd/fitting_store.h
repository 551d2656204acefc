// The fitting records: riders, horses, saddles, fitters, fittings (with the saddles tried),
// which fitting and saddle a recording belongs to, the segments marked in a recording and the
// index of the record files, in an SQLite file in matd's state directory. Pure of HTTP and
// JSON: it takes and gives records of typed values and answers with a StoreResult that names
// the field at fault. The schema and its migrations are fitting_schema.cpp, the entities
// fitting_store.cpp, links, segments and the index fitting_recordings.cpp.
#ifndef MATD_FITTING_STORE_H
#define MATD_FITTING_STORE_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "segment.h"
#include "sqlite_db.h"

namespace matd {

enum class Entity { RIDER, HORSE, SADDLE, FITTER, FITTING };

enum class FieldType {
    TEXT,    // at most max bytes, no control characters but tab and newline
    NUMBER,  // a real from min to max
    DATE,    // YYYY-MM-DD
    REF,     // the id of a row of ref's entity
};

struct FieldDef {
    const char *name;
    FieldType type;
    bool required;
    double min = 0, max = 0;     // NUMBER: the range; TEXT: max is the length in bytes
    Entity ref = Entity::RIDER;  // REF: the entity it names
};

struct EntityDef {
    Entity entity;
    const char *table;     // also the API's collection name
    const char *singular;  // for messages: "rider"
    std::vector<FieldDef> fields;
};

const EntityDef &entity_def(Entity e);
const std::vector<EntityDef> &entity_defs();

// One row. In a change, a field that is absent stays as it is and a NULL clears it.
struct Record {
    int64_t id = 0;
    std::map<std::string, DbValue> values;
    std::optional<std::vector<int64_t>> saddles;  // a fitting's saddles tried
};

struct RecordingLink {
    std::string recording;
    int64_t fitting = 0, saddle = 0;
};

// A change of a segment: what is set changes, the rest stays.
struct SegmentChange {
    std::optional<std::string> label;
    std::optional<double> from_s, to_s;
};

// A record file as the database indexes it.
struct IndexedRecording {
    std::string id, file, mat, name, note, start, end, unit;
    uint64_t images = 0, size_bytes = 0;
    double duration_s = 0;
};

// The texts the store keeps hold no control characters but tab and newline.
bool clean_text(const std::string &s);

struct StoreResult {
    enum class Kind {
        NONE,
        INVALID,    // a field's value is wrong (field names it)
        NOT_FOUND,  // no such row
        IN_USE,     // other rows still name it
        FULL,       // the disk (or the file's limit) is full: nothing was written
        FAILED,     // any other failure of the database
    };
    Kind kind = Kind::NONE;
    std::string field, text;
    bool ok() const { return kind == Kind::NONE; }
    static StoreResult invalid(const std::string &field, const std::string &text) {
        return {Kind::INVALID, field, text};
    }
    static StoreResult not_found(const std::string &text) { return {Kind::NOT_FOUND, "", text}; }
};

class FittingStore {
  public:
    static constexpr int SCHEMA_VERSION = 3;
    static constexpr size_t MAX_TEXT = 200, MAX_NOTES = 4000, MAX_SADDLES = 50;
    static constexpr size_t MAX_LABEL = 40, MAX_SEGMENTS = 1000;  // a label's bytes; per recording

    // Opens (creates) the file and brings its schema to SCHEMA_VERSION. False with error set,
    // also for a file written by a newer matd.
    bool open(const std::string &path, std::string &error);
    int schema_version();
    // The version the file had when opened, before its migrations (0: a new file).
    int migrated_from() const { return migrated_from_; }

    StoreResult create(Entity e, const Record &in, int64_t &id);
    StoreResult get(Entity e, int64_t id, Record &out);
    // Every row by id; with a REF field and an id, only the rows that name it.
    StoreResult list(Entity e, std::vector<Record> &out, const std::string &ref_field = "",
                     int64_t ref_id = 0);
    StoreResult update(Entity e, int64_t id, const Record &change);
    StoreResult remove(Entity e, int64_t id);

    // A recording belongs to one fitting and one saddle; linking it again moves it. The saddle
    // joins the fitting's saddles tried.
    StoreResult link_recording(const RecordingLink &link);
    StoreResult unlink_recording(int64_t fitting, const std::string &recording);
    StoreResult recordings_of(int64_t fitting, std::vector<RecordingLink> &out);
    StoreResult recording_link(const std::string &recording, RecordingLink &out);

    // A recording's segments by from_s. duration_s: the recording's length now, the bound of
    // every time; a label is one of the gaits' or a text of 1 to MAX_LABEL bytes.
    StoreResult segments_of(const std::string &recording, std::vector<Segment> &out);
    StoreResult segment(const std::string &recording, int64_t id, Segment &out);
    StoreResult add_segment(Segment &s, double duration_s);  // s.id set on success
    StoreResult change_segment(const std::string &recording, int64_t id, const SegmentChange &c,
                               double duration_s, Segment &out);
    StoreResult remove_segment(const std::string &recording, int64_t id);
    // One tap during a ride at at_s: closes the recording's open segment there (a segment that
    // would close where it opened is dropped) and opens one with label, if any.
    StoreResult mark(const std::string &recording, double at_s,
                     const std::optional<std::string> &label, std::optional<Segment> &closed,
                     std::optional<Segment> &opened);
    // The recording has ended at end_s: its open segment closes there.
    StoreResult close_segments(const std::string &recording, double end_s);

    // The index of record files. only_new: an id the index has already stays as it is (an
    // earlier run's file read again); added says whether a row was written.
    StoreResult index_recording(const IndexedRecording &r, bool only_new, bool &added);
    StoreResult indexed(const std::string &id, IndexedRecording &out);
    StoreResult indexed_all(std::vector<IndexedRecording> &out);  // by id
    // The recording is gone: its links, segments and index row go, in one transaction.
    StoreResult forget_recording(const std::string &id);

    // A consistent copy of the whole database into a new file (SQLite's online backup).
    bool backup(const std::string &to, std::string &error);
    // The file may not grow beyond this many pages (a seam for the full-disk tests).
    void limit_pages(int64_t pages);

  private:
    StoreResult validate(const EntityDef &s, const Record &r);
    StoreResult write_saddles(int64_t fitting, const std::vector<int64_t> &saddles);
    bool exists(Entity e, int64_t id);
    StoreResult failure(int rc);
    bool migrate(std::string &error);
    StoreResult check_segment(const Segment &s, double duration_s);

    Db db_;
    int migrated_from_ = SCHEMA_VERSION;
};

// Copies the database file at from (as matd keeps it, or while matd runs) into to, consistently.
bool backup_database(const std::string &from, const std::string &to, std::string &error);

}  // namespace matd

#endif
