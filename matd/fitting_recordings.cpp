// The fitting records about recordings: which fitting and saddle each belongs to, the segments
// marked in it, and the index of the record files.
#include <algorithm>
#include <cmath>

#include "fitting_store.h"
#include "recordings.h"

namespace matd {

namespace {

// Times may reach the duration as a client read it back (rounded in the JSON).
constexpr double TIME_SLACK_S = 1e-3;

// Reads the columns by position, in the order of SEGMENT_COLUMNS. A time may come back as an
// integer or a double, so both are taken. A null to_s stays unset, which is how an open segment is
// told from a closed one.
Segment segment_of(const Stmt &q) {
    Segment s;
    s.id = q.column_int(0);
    s.recording = q.column_text(1);
    s.label = q.column_text(2);
    DbValue from = q.column(3), to = q.column(4);
    s.from_s = std::holds_alternative<double>(from) ? std::get<double>(from)
                                                    : static_cast<double>(q.column_int(3));
    if (const double *d = std::get_if<double>(&to))
        s.to_s = *d;
    else if (std::holds_alternative<int64_t>(to))
        s.to_s = static_cast<double>(std::get<int64_t>(to));
    return s;
}

// segment_of depends on this order; a new column goes at the end or both change together.
constexpr const char *SEGMENT_COLUMNS = "id, recording_id, label, from_s, to_s";

// Also the answer for a segment that exists but belongs to another recording, since the queries
// ask for both ids.
StoreResult no_segment(const std::string &recording, int64_t id) {
    return StoreResult::not_found("no segment " + std::to_string(id) + " in recording " +
                                  recording);
}

}  // namespace

// Puts a recording in a fitting, or moves it there. The checks and both inserts share one
// transaction, and every failure returns before the commit. A missing fitting is NOT_FOUND, while
// a missing saddle is reported as an invalid saddle_id.
StoreResult FittingStore::link_recording(const RecordingLink &link) {
    if (!valid_recording_id(link.recording))
        return StoreResult::invalid("recording", "recording must be a recording's id");
    Transaction t(db_);
    if (!t.begun()) return failure(t.rc());
    if (!exists(Entity::FITTING, link.fitting))
        return {StoreResult::Kind::NOT_FOUND, "", "no fitting " + std::to_string(link.fitting)};
    if (!exists(Entity::SADDLE, link.saddle))
        return StoreResult::invalid("saddle_id", "no saddle " + std::to_string(link.saddle));
    // The recording's saddle also joins the fitting's saddles; OR IGNORE lets it be there already.
    // Neither a later move nor unlink_recording takes that row away again.
    Stmt tried(db_, "INSERT OR IGNORE INTO fitting_saddles (fitting_id, saddle_id) VALUES (?, ?)");
    if (int rc = tried.bind(1, link.fitting).bind(2, link.saddle).run(); rc != SQLITE_DONE)
        return failure(rc);
    // The conflict on recording_id keeps a recording to one link: linking recording A to fitting 1
    // and then to fitting 2 leaves one row, with fitting 2 and the new saddle.
    Stmt ins(db_,
             "INSERT INTO recording_links (recording_id, fitting_id, saddle_id) VALUES (?, ?, ?)"
             " ON CONFLICT (recording_id) DO UPDATE SET fitting_id = excluded.fitting_id,"
             " saddle_id = excluded.saddle_id");
    int rc = ins.bind(1, link.recording).bind(2, link.fitting).bind(3, link.saddle).run();
    if (rc != SQLITE_DONE) return failure(rc);
    if (int c = t.commit(); c != SQLITE_OK) return failure(c);
    return {};
}

StoreResult FittingStore::unlink_recording(int64_t fitting, const std::string &recording) {
    Transaction t(db_);
    if (!t.begun()) return failure(t.rc());
    // Both ids must match, so a request on one fitting cannot remove a link that has since moved
    // to another.
    Stmt del(db_, "DELETE FROM recording_links WHERE recording_id = ? AND fitting_id = ?");
    if (int rc = del.bind(1, recording).bind(2, fitting).run(); rc != SQLITE_DONE)
        return failure(rc);
    // Has to be read before another statement changes rows on this connection, as it speaks of the
    // latest one only.
    if (sqlite3_changes(db_.get()) == 0)
        return {StoreResult::Kind::NOT_FOUND, "",
                "recording " + recording + " is not in fitting " + std::to_string(fitting)};
    if (int c = t.commit(); c != SQLITE_OK) return failure(c);
    return {};
}

// The fitting is looked up first so that an unknown one is NOT_FOUND, while a fitting without
// recordings succeeds with an empty list. On a read failure out may hold the rows read so far.
StoreResult FittingStore::recordings_of(int64_t fitting, std::vector<RecordingLink> &out) {
    if (!exists(Entity::FITTING, fitting))
        return {StoreResult::Kind::NOT_FOUND, "", "no fitting " + std::to_string(fitting)};
    Stmt q(db_,
           "SELECT recording_id, fitting_id, saddle_id FROM recording_links WHERE fitting_id = ?"
           " ORDER BY recording_id");
    q.bind(1, fitting);
    out.clear();
    while (q.step() == SQLITE_ROW)
        out.push_back({q.column_text(0), q.column_int(1), q.column_int(2)});
    // The loop ends on an error just as it does on the last row; only this test tells a short list
    // from a complete one.
    if (!q.ok()) return failure(q.rc());
    return {};
}

// NOT_FOUND is the ordinary answer for a recording in no fitting, so callers need to tell it from
// a database failure. out is written on success only.
StoreResult FittingStore::recording_link(const std::string &recording, RecordingLink &out) {
    Stmt q(
        db_,
        "SELECT recording_id, fitting_id, saddle_id FROM recording_links WHERE recording_id = ?");
    int rc = q.bind(1, recording).step();
    if (rc == SQLITE_DONE)
        return {StoreResult::Kind::NOT_FOUND, "", "recording " + recording + " is in no fitting"};
    if (rc != SQLITE_ROW) return failure(rc);
    out = {q.column_text(0), q.column_int(1), q.column_int(2)};
    return {};
}

// Shared by add_segment, change_segment and mark, so stored segments obey the same rules. The
// label's limit is in bytes, not characters. A missing to_s is accepted as an open segment; a
// given one must lie strictly after from_s.
StoreResult FittingStore::check_segment(const Segment &s, double duration_s) {
    if (s.label.empty() || s.label.size() > MAX_LABEL)
        return StoreResult::invalid(
            "label", "label must be a text of 1 to " + std::to_string(MAX_LABEL) + " bytes");
    // Without the cast, the bytes of non-ASCII UTF-8 letters would be negative where char is
    // signed and be refused as control characters.
    for (char c : s.label)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return StoreResult::invalid("label", "label must not hold control characters");
    // With a duration of 12.3456 s, a client that read back 12.346 may still send that as an end,
    // because the limit is 12.3466.
    double end = duration_s + TIME_SLACK_S;
    // isfinite is needed because comparisons with NaN are false, so NaN would pass both range
    // tests.
    if (!std::isfinite(s.from_s) || s.from_s < 0 || s.from_s > end)
        return StoreResult::invalid("from_s",
                                    "from_s must be a time in s from 0 to the "
                                    "recording's duration");
    if (s.to_s && !(std::isfinite(*s.to_s) && *s.to_s > s.from_s && *s.to_s <= end))
        return StoreResult::invalid("to_s",
                                    "to_s must be a time in s after from_s, at most the "
                                    "recording's duration");
    return {};
}

// Sorted by start, with the id settling equal starts, so the order is the same on each call;
// export_fitting matches analyses to segments by it. An unknown recording gives an empty list, not
// an error.
StoreResult FittingStore::segments_of(const std::string &recording, std::vector<Segment> &out) {
    Stmt q(db_, std::string("SELECT ") + SEGMENT_COLUMNS +
                    " FROM segments WHERE recording_id = ? ORDER BY from_s, id");
    q.bind(1, recording);
    out.clear();
    while (q.step() == SQLITE_ROW)
        out.push_back(segment_of(q));
    if (!q.ok()) return failure(q.rc());
    return {};
}

StoreResult FittingStore::segment(const std::string &recording, int64_t id, Segment &out) {
    Stmt q(db_, std::string("SELECT ") + SEGMENT_COLUMNS +
                    " FROM segments WHERE recording_id = ? AND id = ?");
    int rc = q.bind(1, recording).bind(2, id).step();
    if (rc == SQLITE_DONE) return no_segment(recording, id);
    if (rc != SQLITE_ROW) return failure(rc);
    out = segment_of(q);
    return {};
}

// s.id is set only after the commit, so on failure the caller's segment is unchanged. Whether the
// recording exists is not looked up here; just the form of its id is checked.
StoreResult FittingStore::add_segment(Segment &s, double duration_s) {
    if (!valid_recording_id(s.recording))
        return StoreResult::invalid("recording", "recording must be a recording's id");
    if (StoreResult v = check_segment(s, duration_s); !v.ok()) return v;
    Transaction t(db_);
    if (!t.begun()) return failure(t.rc());
    // Counted in the same transaction as the insert, so no other connection can add a segment in
    // between and push the recording past MAX_SEGMENTS.
    Stmt n(db_, "SELECT count(*) FROM segments WHERE recording_id = ?");
    if (n.bind(1, s.recording).step() != SQLITE_ROW) return failure(n.rc());
    if (static_cast<size_t>(n.column_int(0)) >= MAX_SEGMENTS)
        return StoreResult::invalid(
            "label", "a recording has at most " + std::to_string(MAX_SEGMENTS) + " segments");
    Stmt ins(db_, "INSERT INTO segments (recording_id, label, from_s, to_s) VALUES (?, ?, ?, ?)");
    ins.bind(1, s.recording).bind(2, s.label).bind(3, s.from_s);
    // An empty DbValue stores null, the mark of an open segment that close_open looks for.
    ins.bind(4, s.to_s ? DbValue{*s.to_s} : DbValue{});
    if (int rc = ins.run(); rc != SQLITE_DONE) return failure(rc);
    int64_t id = db_.last_insert_id();
    if (int rc = t.commit(); rc != SQLITE_OK) return failure(rc);
    s.id = id;
    return {};
}

// Reads the stored segment, lays the given fields over it and checks the result as a whole. For a
// segment from 10 to 20 s, a change of from_s to 25 alone is refused, because the stored end no
// longer lies after it. out is written only after the commit.
StoreResult FittingStore::change_segment(const std::string &recording, int64_t id,
                                         const SegmentChange &c, double duration_s, Segment &out) {
    Transaction t(db_);
    if (!t.begun()) return failure(t.rc());
    Segment s;
    if (StoreResult g = segment(recording, id, s); !g.ok()) return g;
    if (c.label) s.label = *c.label;
    if (c.from_s) s.from_s = *c.from_s;
    if (c.to_s) s.to_s = *c.to_s;
    if (StoreResult v = check_segment(s, duration_s); !v.ok()) return v;
    // The id alone is enough here: segment() has just found it under this recording, in the same
    // transaction.
    Stmt up(db_, "UPDATE segments SET label = ?, from_s = ?, to_s = ? WHERE id = ?");
    up.bind(1, s.label).bind(2, s.from_s).bind(3, s.to_s ? DbValue{*s.to_s} : DbValue{});
    if (int rc = up.bind(4, id).run(); rc != SQLITE_DONE) return failure(rc);
    if (int rc = t.commit(); rc != SQLITE_OK) return failure(rc);
    out = s;
    return {};
}

StoreResult FittingStore::remove_segment(const std::string &recording, int64_t id) {
    Transaction t(db_);
    if (!t.begun()) return failure(t.rc());
    Stmt del(db_, "DELETE FROM segments WHERE recording_id = ? AND id = ?");
    if (int rc = del.bind(1, recording).bind(2, id).run(); rc != SQLITE_DONE) return failure(rc);
    if (sqlite3_changes(db_.get()) == 0) return no_segment(recording, id);
    if (int rc = t.commit(); rc != SQLITE_OK) return failure(rc);
    return {};
}

namespace {

// Closes the recording's open segments at at_s inside the caller's transaction; the last one
// closed (none when it was dropped for ending where it began).
int close_open(Db &db, const std::string &recording, double at_s, std::optional<Segment> &closed) {
    // The open rows are collected before any is changed, because SQLite leaves it undefined
    // whether a running SELECT sees rows modified meanwhile.
    Stmt q(db, std::string("SELECT ") + SEGMENT_COLUMNS +
                   " FROM segments WHERE recording_id = ? AND to_s IS NULL ORDER BY from_s");
    q.bind(1, recording);
    std::vector<Segment> open;
    while (q.step() == SQLITE_ROW)
        open.push_back(segment_of(q));
    if (!q.ok()) return q.rc();
    closed.reset();
    for (Segment &s : open) {
        // A segment that would end at or before its start is deleted, as check_segment's rule to_s
        // > from_s could not hold. Two taps at 12.0 s thus leave only the second label.
        bool keep = at_s > s.from_s;
        Stmt w(db, keep ? "UPDATE segments SET to_s = ? WHERE id = ?"
                        : "DELETE FROM segments WHERE id = ?");
        if (keep)
            w.bind(1, at_s).bind(2, s.id);
        else
            w.bind(1, s.id);
        // The raw SQLite code goes back to the caller, which must then return without a commit so
        // that no part of the closing is kept.
        if (int rc = w.run(); rc != SQLITE_DONE) return rc;
        if (keep) {
            s.to_s = at_s;
            closed = s;
        } else {
            closed.reset();
        }
    }
    return SQLITE_OK;
}

}  // namespace

// One tap closes what is open and, with a label, opens the next segment at the same time, so
// segments join without a gap. "walk" at 10, "trot" at 25.5 and no label at 40 give walk from 10
// to 25.5 and trot from 25.5 to 40.
StoreResult FittingStore::mark(const std::string &recording, double at_s,
                               const std::optional<std::string> &label,
                               std::optional<Segment> &closed, std::optional<Segment> &opened) {
    opened.reset();
    closed.reset();
    if (!std::isfinite(at_s) || at_s < 0) at_s = 0;
    Segment s{0, recording, label.value_or(""), at_s, std::nullopt};
    // With at_s as the duration the times always pass, so only the label can fail. Checked before
    // the transaction, a bad label leaves the running segment open.
    if (label)
        if (StoreResult v = check_segment(s, at_s); !v.ok()) return v;
    Transaction t(db_);
    if (!t.begun()) return failure(t.rc());
    if (int rc = close_open(db_, recording, at_s, closed); rc != SQLITE_OK) return failure(rc);
    if (label) {
        // Counted after close_open, so a segment dropped there makes room for the new one.
        Stmt n(db_, "SELECT count(*) FROM segments WHERE recording_id = ?");
        if (n.bind(1, recording).step() != SQLITE_ROW) return failure(n.rc());
        if (static_cast<size_t>(n.column_int(0)) >= MAX_SEGMENTS)
            return StoreResult::invalid(
                "label", "a recording has at most " + std::to_string(MAX_SEGMENTS) + " segments");
        Stmt ins(db_, "INSERT INTO segments (recording_id, label, from_s) VALUES (?, ?, ?)");
        if (int rc = ins.bind(1, recording).bind(2, s.label).bind(3, at_s).run(); rc != SQLITE_DONE)
            return failure(rc);
        s.id = db_.last_insert_id();
    }
    if (int rc = t.commit(); rc != SQLITE_OK) {
        // The closing was not stored, so it must not be reported.
        closed.reset();
        return failure(rc);
    }
    if (label) opened = s;
    return {};
}

// Gives the segments still open the recording's end; those that began at or after end_s are
// dropped. With none open it succeeds and changes nothing.
StoreResult FittingStore::close_segments(const std::string &recording, double end_s) {
    Transaction t(db_);
    if (!t.begun()) return failure(t.rc());
    std::optional<Segment> closed;
    if (int rc = close_open(db_, recording, end_s, closed); rc != SQLITE_OK) return failure(rc);
    if (int rc = t.commit(); rc != SQLITE_OK) return failure(rc);
    return {};
}

namespace {

// Shared by the insert and the queries: indexed_of and the binds 1 to 11 in index_recording follow
// this order. "end" is quoted because END is an SQL keyword.
constexpr const char *INDEX_COLUMNS =
    "id, file, mat, name, note, start, \"end\", images, duration_s, size_bytes, unit";

IndexedRecording indexed_of(const Stmt &q) {
    IndexedRecording r;
    r.id = q.column_text(0);
    r.file = q.column_text(1);
    r.mat = q.column_text(2);
    r.name = q.column_text(3);
    r.note = q.column_text(4);
    r.start = q.column_text(5);
    r.end = q.column_text(6);
    r.images = static_cast<uint64_t>(q.column_int(7));
    DbValue d = q.column(8);
    r.duration_s = std::holds_alternative<double>(d) ? std::get<double>(d)
                                                     : static_cast<double>(q.column_int(8));
    r.size_bytes = static_cast<uint64_t>(q.column_int(9));
    r.unit = q.column_text(10);
    return r;
}

}  // namespace

// With only_new an indexed recording keeps its row; without it every column but the id is
// overwritten. added is true whenever a row was written, so an update counts as well, and only a
// skipped duplicate leaves it false on success.
StoreResult FittingStore::index_recording(const IndexedRecording &r, bool only_new, bool &added) {
    added = false;
    if (!valid_recording_id(r.id))
        return StoreResult::invalid("recording", "recording must be a recording's id");
    Transaction t(db_);
    if (!t.begun()) return failure(t.rc());
    std::string sql = std::string("INSERT INTO recordings (") + INDEX_COLUMNS +
                      ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (id) DO ";
    sql += only_new ? "NOTHING"
                    : "UPDATE SET file = excluded.file, mat = excluded.mat, name = excluded.name,"
                      " note = excluded.note, start = excluded.start, \"end\" = excluded.\"end\","
                      " images = excluded.images, duration_s = excluded.duration_s,"
                      " size_bytes = excluded.size_bytes, unit = excluded.unit";
    Stmt ins(db_, sql);
    ins.bind(1, r.id).bind(2, r.file).bind(3, r.mat).bind(4, r.name).bind(5, r.note);
    // An empty end is stored as null, not as an empty text.
    ins.bind(6, r.start).bind(7, r.end.empty() ? DbValue{} : DbValue{r.end});
    ins.bind(8, static_cast<int64_t>(r.images)).bind(9, r.duration_s);
    ins.bind(10, static_cast<int64_t>(r.size_bytes)).bind(11, r.unit);
    if (int rc = ins.run(); rc != SQLITE_DONE) return failure(rc);
    // Zero when DO NOTHING met an existing id. Kept in a local until the commit has succeeded, so
    // that added never reports a row that was not stored.
    bool wrote = sqlite3_changes(db_.get()) > 0;
    if (int rc = t.commit(); rc != SQLITE_OK) return failure(rc);
    added = wrote;
    return {};
}

StoreResult FittingStore::indexed(const std::string &id, IndexedRecording &out) {
    Stmt q(db_, std::string("SELECT ") + INDEX_COLUMNS + " FROM recordings WHERE id = ?");
    int rc = q.bind(1, id).step();
    if (rc == SQLITE_DONE) return StoreResult::not_found("recording " + id + " is not indexed");
    if (rc != SQLITE_ROW) return failure(rc);
    out = indexed_of(q);
    return {};
}

StoreResult FittingStore::indexed_all(std::vector<IndexedRecording> &out) {
    Stmt q(db_, std::string("SELECT ") + INDEX_COLUMNS + " FROM recordings ORDER BY id");
    out.clear();
    while (q.step() == SQLITE_ROW)
        out.push_back(indexed_of(q));
    if (!q.ok()) return failure(q.rc());
    return {};
}

// Link, segments and index row go in one transaction, so a failure cannot leave segments of a
// half-forgotten recording. An id with no rows succeeds too, which makes repeating the call
// harmless. The fitting's saddles are not touched.
StoreResult FittingStore::forget_recording(const std::string &id) {
    Transaction t(db_);
    if (!t.begun()) return failure(t.rc());
    for (const char *sql :
         {"DELETE FROM recording_links WHERE recording_id = ?",
          "DELETE FROM segments WHERE recording_id = ?", "DELETE FROM recordings WHERE id = ?"}) {
        Stmt del(db_, sql);
        if (int rc = del.bind(1, id).run(); rc != SQLITE_DONE) return failure(rc);
    }
    if (int rc = t.commit(); rc != SQLITE_OK) return failure(rc);
    return {};
}

}  // namespace matd
