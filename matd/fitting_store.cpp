#include "fitting_store.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iterator>

#include "recordings.h"

namespace matd {

namespace {

constexpr double TEXT = FittingStore::MAX_TEXT, NOTES = FittingStore::MAX_NOTES;

const std::vector<EntityDef> ENTITIES = {
    {Entity::RIDER,
     "riders",
     "rider",
     {{"name", FieldType::TEXT, true, 0, TEXT},
      {"weight_kg", FieldType::NUMBER, false, 1, 300},
      {"notes", FieldType::TEXT, false, 0, NOTES}}},
    {Entity::HORSE,
     "horses",
     "horse",
     {{"name", FieldType::TEXT, true, 0, TEXT},
      {"breed", FieldType::TEXT, false, 0, TEXT},
      {"notes", FieldType::TEXT, false, 0, NOTES}}},
    {Entity::SADDLE,
     "saddles",
     "saddle",
     {{"make", FieldType::TEXT, true, 0, TEXT},
      {"model", FieldType::TEXT, false, 0, TEXT},
      {"size", FieldType::TEXT, false, 0, TEXT},
      {"tree", FieldType::TEXT, false, 0, TEXT},
      {"gullet", FieldType::TEXT, false, 0, TEXT},
      {"notes", FieldType::TEXT, false, 0, NOTES}}},
    {Entity::FITTER,
     "fitters",
     "fitter",
     {{"name", FieldType::TEXT, true, 0, TEXT}, {"notes", FieldType::TEXT, false, 0, NOTES}}},
    {Entity::FITTING,
     "fittings",
     "fitting",
     {{"date", FieldType::DATE, true},
      {"rider_id", FieldType::REF, true, 0, 0, Entity::RIDER},
      {"horse_id", FieldType::REF, false, 0, 0, Entity::HORSE},
      {"fitter_id", FieldType::REF, false, 0, 0, Entity::FITTER},
      {"notes", FieldType::TEXT, false, 0, NOTES}}},
};

// Each step brings the schema from the version before it to its own; a step runs in one
// transaction together with the new user_version, so a file is always at one version.
const char *const MIGRATIONS[] = {
    // 1: the people, horses and saddles, and the fittings with the saddles tried.
    "CREATE TABLE riders (id INTEGER PRIMARY KEY, name TEXT NOT NULL, weight_kg REAL,"
    " notes TEXT);"
    "CREATE TABLE horses (id INTEGER PRIMARY KEY, name TEXT NOT NULL, breed TEXT, notes TEXT);"
    "CREATE TABLE saddles (id INTEGER PRIMARY KEY, make TEXT NOT NULL, model TEXT, size TEXT,"
    " tree TEXT, gullet TEXT, notes TEXT);"
    "CREATE TABLE fitters (id INTEGER PRIMARY KEY, name TEXT NOT NULL, notes TEXT);"
    "CREATE TABLE fittings (id INTEGER PRIMARY KEY, date TEXT NOT NULL,"
    " rider_id INTEGER NOT NULL REFERENCES riders(id),"
    " horse_id INTEGER REFERENCES horses(id), fitter_id INTEGER REFERENCES fitters(id),"
    " notes TEXT);"
    "CREATE INDEX fittings_rider ON fittings(rider_id);"
    "CREATE INDEX fittings_horse ON fittings(horse_id);"
    "CREATE INDEX fittings_fitter ON fittings(fitter_id);"
    "CREATE TABLE fitting_saddles ("
    " fitting_id INTEGER NOT NULL REFERENCES fittings(id) ON DELETE CASCADE,"
    " saddle_id INTEGER NOT NULL REFERENCES saddles(id), PRIMARY KEY (fitting_id, saddle_id));"
    "CREATE INDEX fitting_saddles_saddle ON fitting_saddles(saddle_id);",
    // 2: which fitting and saddle a recording belongs to.
    "CREATE TABLE recording_links (recording_id TEXT PRIMARY KEY,"
    " fitting_id INTEGER NOT NULL REFERENCES fittings(id),"
    " saddle_id INTEGER NOT NULL REFERENCES saddles(id),"
    " FOREIGN KEY (fitting_id, saddle_id) REFERENCES fitting_saddles(fitting_id, saddle_id));"
    "CREATE INDEX recording_links_fitting ON recording_links(fitting_id);"
    "CREATE INDEX recording_links_saddle ON recording_links(saddle_id);",
};
static_assert(std::size(MIGRATIONS) == FittingStore::SCHEMA_VERSION);

StoreResult invalid(const std::string &field, const std::string &text) {
    return {StoreResult::Kind::INVALID, field, text};
}

bool valid_date(const std::string &s) {
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (s[i] < '0' || s[i] > '9') return false;
    int y = std::stoi(s.substr(0, 4)), m = std::stoi(s.substr(5, 2)), d = std::stoi(s.substr(8));
    static const int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1900 || m < 1 || m > 12 || d < 1) return false;
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= DAYS[m - 1] + (m == 2 && leap ? 1 : 0);
}

bool clean_text(const std::string &s) {
    for (char c : s) {
        auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t' && c != '\n') || u == 0x7f) return false;
    }
    return true;
}

std::string columns(const EntityDef &s) {
    std::string c;
    for (const FieldDef &f : s.fields)
        c += std::string(c.empty() ? "" : ", ") + f.name;
    return c;
}

const FieldDef *field_of(const EntityDef &s, const std::string &name) {
    for (const FieldDef &f : s.fields)
        if (name == f.name) return &f;
    return nullptr;
}

bool is_foreign_key(int rc) {
    return rc == SQLITE_CONSTRAINT_FOREIGNKEY;
}

}  // namespace

const std::vector<EntityDef> &entity_defs() {
    return ENTITIES;
}

const EntityDef &entity_def(Entity e) {
    return ENTITIES[static_cast<size_t>(e)];
}

bool FittingStore::open(const std::string &path, std::string &error) {
    if (!db_.open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, error)) {
        error = "cannot open the database " + path + ": " + error;
        return false;
    }
    sqlite3_busy_timeout(db_.get(), 5000);
    // WAL: a commit is one append to the log, readers (a backup) never block the writer.
    // synchronous=FULL: every commit is on the disk before it is acknowledged, also across a
    // power cut (NORMAL would keep the file sound but might lose the last commits then).
    std::string why;
    {
        Stmt wal(db_, "PRAGMA journal_mode=WAL");
        if (wal.step() != SQLITE_ROW || wal.column_text(0) != "wal")
            why = wal.ok() ? "it takes no write-ahead log" : db_.message();
    }
    if (!why.empty()) {
        error = "cannot use the database " + path + ": " + why;
        db_.close();
        return false;
    }
    if (!db_.exec("PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;", why) || !migrate(why)) {
        error = "cannot use the database " + path + ": " + why;
        db_.close();
        return false;
    }
    return true;
}

int FittingStore::schema_version() {
    Stmt s(db_, "PRAGMA user_version");
    return s.step() == SQLITE_ROW ? static_cast<int>(s.column_int(0)) : -1;
}

bool FittingStore::migrate(std::string &error) {
    int v = schema_version();
    if (v < 0) return error = db_.message(), false;
    if (v > SCHEMA_VERSION)
        return error = "its schema is version " + std::to_string(v) + ", newer than this matd's " +
                       std::to_string(SCHEMA_VERSION),
               false;
    for (; v < SCHEMA_VERSION; ++v) {
        Transaction t(db_);
        // The version is a number of ours, never input.
        std::string bump = "PRAGMA user_version = " + std::to_string(v + 1);
        if (!t.begun() || !db_.exec(MIGRATIONS[v], error) || !db_.exec(bump.c_str(), error) ||
            t.commit() != SQLITE_OK) {
            if (error.empty()) error = db_.message();
            error = "migration to version " + std::to_string(v + 1) + ": " + error;
            return false;
        }
    }
    return true;
}

StoreResult FittingStore::failure(int rc) {
    if ((rc & 0xff) == SQLITE_FULL)
        return {StoreResult::Kind::FULL, "",
                "the database cannot grow: the disk is full (nothing was written)"};
    return {StoreResult::Kind::FAILED, "", std::string("database: ") + db_.message()};
}

bool FittingStore::exists(Entity e, int64_t id) {
    Stmt s(db_, std::string("SELECT 1 FROM ") + entity_def(e).table + " WHERE id = ?");
    return s.bind(1, id).step() == SQLITE_ROW;
}

StoreResult FittingStore::validate(const EntityDef &s, const Record &r) {
    for (const auto &[name, v] : r.values)
        if (!field_of(s, name))
            return invalid(name, "no such field of a " + std::string(s.singular));
    for (const FieldDef &f : s.fields) {
        auto it = r.values.find(f.name);
        const DbValue none;
        const DbValue &v = it == r.values.end() ? none : it->second;
        if (std::holds_alternative<std::monostate>(v)) {
            if (f.required) return invalid(f.name, std::string(f.name) + " is required");
            continue;
        }
        switch (f.type) {
            case FieldType::TEXT: {
                const std::string *t = std::get_if<std::string>(&v);
                if (!t) return invalid(f.name, std::string(f.name) + " must be a text");
                if (f.required && t->empty())
                    return invalid(f.name, std::string(f.name) + " must not be empty");
                if (t->size() > f.max)
                    return invalid(f.name, std::string(f.name) + " is longer than " +
                                               std::to_string(static_cast<int>(f.max)) + " bytes");
                if (!clean_text(*t))
                    return invalid(f.name,
                                   std::string(f.name) + " must not hold control characters");
                break;
            }
            case FieldType::NUMBER: {
                double d = std::holds_alternative<int64_t>(v)
                               ? static_cast<double>(std::get<int64_t>(v))
                           : std::holds_alternative<double>(v) ? std::get<double>(v)
                                                               : NAN;
                if (!(d >= f.min && d <= f.max))
                    return invalid(f.name, std::string(f.name) + " must be a number from " +
                                               std::to_string(static_cast<int>(f.min)) + " to " +
                                               std::to_string(static_cast<int>(f.max)));
                break;
            }
            case FieldType::DATE: {
                const std::string *t = std::get_if<std::string>(&v);
                if (!t || !valid_date(*t))
                    return invalid(f.name, std::string(f.name) + " must be a date YYYY-MM-DD");
                break;
            }
            case FieldType::REF: {
                const int64_t *id = std::get_if<int64_t>(&v);
                if (!id) return invalid(f.name, std::string(f.name) + " must be an id");
                if (!exists(f.ref, *id))
                    return invalid(f.name, "no " + std::string(entity_def(f.ref).singular) + " " +
                                               std::to_string(*id));
                break;
            }
        }
    }
    if (r.saddles) {
        if (s.entity != Entity::FITTING)
            return invalid("saddles", "no such field of a " + std::string(s.singular));
        if (r.saddles->size() > MAX_SADDLES)
            return invalid("saddles", "at most " + std::to_string(MAX_SADDLES) + " saddles");
        for (int64_t id : *r.saddles)
            if (!exists(Entity::SADDLE, id))
                return invalid("saddles", "no saddle " + std::to_string(id));
    }
    return {};
}

// Keeps exactly these saddles as tried in the fitting; one with recordings of it stays.
StoreResult FittingStore::write_saddles(int64_t fitting, const std::vector<int64_t> &saddles) {
    std::vector<int64_t> keep = saddles;
    std::sort(keep.begin(), keep.end());
    keep.erase(std::unique(keep.begin(), keep.end()), keep.end());
    Stmt old(db_, "SELECT saddle_id FROM fitting_saddles WHERE fitting_id = ?");
    old.bind(1, fitting);
    std::vector<int64_t> drop;
    while (old.step() == SQLITE_ROW)
        if (!std::binary_search(keep.begin(), keep.end(), old.column_int(0)))
            drop.push_back(old.column_int(0));
    if (!old.ok()) return failure(old.rc());
    for (int64_t id : drop) {
        Stmt del(db_, "DELETE FROM fitting_saddles WHERE fitting_id = ? AND saddle_id = ?");
        int rc = del.bind(1, fitting).bind(2, id).run();
        if (is_foreign_key(rc))
            return {StoreResult::Kind::IN_USE, "saddles",
                    "saddle " + std::to_string(id) + " has recordings in this fitting"};
        if (rc != SQLITE_DONE) return failure(rc);
    }
    for (int64_t id : keep) {
        Stmt ins(db_,
                 "INSERT OR IGNORE INTO fitting_saddles (fitting_id, saddle_id) VALUES (?, ?)");
        int rc = ins.bind(1, fitting).bind(2, id).run();
        if (rc != SQLITE_DONE) return failure(rc);
    }
    return {};
}

StoreResult FittingStore::create(Entity e, const Record &in, int64_t &id) {
    const EntityDef &s = entity_def(e);
    Transaction t(db_);
    if (!t.begun()) return failure(t.rc());
    if (StoreResult v = validate(s, in); !v.ok()) return v;
    std::string marks;
    for (size_t i = 0; i < s.fields.size(); ++i)
        marks += i ? ", ?" : "?";
    Stmt ins(db_, std::string("INSERT INTO ") + s.table + " (" + columns(s) + ") VALUES (" + marks +
                      ")");
    int n = 1;
    for (const FieldDef &f : s.fields) {
        auto it = in.values.find(f.name);
        ins.bind(n++, it == in.values.end() ? DbValue{} : it->second);
    }
    if (int rc = ins.run(); rc != SQLITE_DONE) return failure(rc);
    id = db_.last_insert_id();
    if (in.saddles)
        if (StoreResult w = write_saddles(id, *in.saddles); !w.ok()) return w;
    if (int rc = t.commit(); rc != SQLITE_OK) return failure(rc);
    return {};
}

StoreResult FittingStore::get(Entity e, int64_t id, Record &out) {
    const EntityDef &s = entity_def(e);
    Stmt q(db_, std::string("SELECT id, ") + columns(s) + " FROM " + s.table + " WHERE id = ?");
    int rc = q.bind(1, id).step();
    if (rc == SQLITE_DONE)
        return {StoreResult::Kind::NOT_FOUND, "",
                "no " + std::string(s.singular) + " " + std::to_string(id)};
    if (rc != SQLITE_ROW) return failure(rc);
    out = Record{};
    out.id = q.column_int(0);
    for (size_t i = 0; i < s.fields.size(); ++i)
        out.values[s.fields[i].name] = q.column(static_cast<int>(i) + 1);
    if (e == Entity::FITTING) {
        Stmt sd(db_,
                "SELECT saddle_id FROM fitting_saddles WHERE fitting_id = ? ORDER BY saddle_id");
        sd.bind(1, id);
        out.saddles.emplace();
        while (sd.step() == SQLITE_ROW)
            out.saddles->push_back(sd.column_int(0));
        if (!sd.ok()) return failure(sd.rc());
    }
    return {};
}

StoreResult FittingStore::list(Entity e, std::vector<Record> &out, const std::string &ref_field,
                               int64_t ref_id) {
    const EntityDef &s = entity_def(e);
    std::string sql = std::string("SELECT id FROM ") + s.table;
    if (!ref_field.empty()) {
        const FieldDef *f = field_of(s, ref_field);
        if (!f || f->type != FieldType::REF)
            return invalid(ref_field, "no reference of a " + std::string(s.singular));
        sql +=
            std::string(" WHERE ") + f->name + " = ?";  // the field table's name, not the input's
    }
    Stmt q(db_, sql + " ORDER BY id");
    if (!ref_field.empty()) q.bind(1, ref_id);
    std::vector<int64_t> ids;
    while (q.step() == SQLITE_ROW)
        ids.push_back(q.column_int(0));
    if (!q.ok()) return failure(q.rc());
    out.clear();
    for (int64_t id : ids) {
        Record r;
        if (StoreResult g = get(e, id, r); !g.ok()) return g;
        out.push_back(std::move(r));
    }
    return {};
}

StoreResult FittingStore::update(Entity e, int64_t id, const Record &change) {
    const EntityDef &s = entity_def(e);
    Transaction t(db_);
    if (!t.begun()) return failure(t.rc());
    Record now;
    if (StoreResult g = get(e, id, now); !g.ok()) return g;
    for (const auto &[name, v] : change.values)
        now.values[name] = v;
    now.saddles = change.saddles;
    if (StoreResult v = validate(s, now); !v.ok()) return v;
    std::string set;
    for (const FieldDef &f : s.fields)
        set += std::string(set.empty() ? "" : ", ") + f.name + " = ?";
    Stmt up(db_, std::string("UPDATE ") + s.table + " SET " + set + " WHERE id = ?");
    int n = 1;
    for (const FieldDef &f : s.fields)
        up.bind(n++, now.values[f.name]);
    up.bind(n, id);
    if (int rc = up.run(); rc != SQLITE_DONE) return failure(rc);
    if (now.saddles)
        if (StoreResult w = write_saddles(id, *now.saddles); !w.ok()) return w;
    if (int rc = t.commit(); rc != SQLITE_OK) return failure(rc);
    return {};
}

StoreResult FittingStore::remove(Entity e, int64_t id) {
    const EntityDef &s = entity_def(e);
    Transaction t(db_);
    if (!t.begun()) return failure(t.rc());
    Stmt del(db_, std::string("DELETE FROM ") + s.table + " WHERE id = ?");
    int rc = del.bind(1, id).run();
    if (is_foreign_key(rc))
        return {StoreResult::Kind::IN_USE, "",
                "the " + std::string(s.singular) + " " + std::to_string(id) +
                    (e == Entity::FITTING ? " has recordings" : " is named by a fitting")};
    if (rc != SQLITE_DONE) return failure(rc);
    if (sqlite3_changes(db_.get()) == 0)
        return {StoreResult::Kind::NOT_FOUND, "",
                "no " + std::string(s.singular) + " " + std::to_string(id)};
    if (int c = t.commit(); c != SQLITE_OK) return failure(c);
    return {};
}

StoreResult FittingStore::link_recording(const RecordingLink &link) {
    if (!valid_recording_id(link.recording))
        return invalid("recording", "recording must be a recording's id");
    Transaction t(db_);
    if (!t.begun()) return failure(t.rc());
    if (!exists(Entity::FITTING, link.fitting))
        return {StoreResult::Kind::NOT_FOUND, "", "no fitting " + std::to_string(link.fitting)};
    if (!exists(Entity::SADDLE, link.saddle))
        return invalid("saddle_id", "no saddle " + std::to_string(link.saddle));
    Stmt tried(db_, "INSERT OR IGNORE INTO fitting_saddles (fitting_id, saddle_id) VALUES (?, ?)");
    if (int rc = tried.bind(1, link.fitting).bind(2, link.saddle).run(); rc != SQLITE_DONE)
        return failure(rc);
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
    Stmt del(db_, "DELETE FROM recording_links WHERE recording_id = ? AND fitting_id = ?");
    if (int rc = del.bind(1, recording).bind(2, fitting).run(); rc != SQLITE_DONE)
        return failure(rc);
    if (sqlite3_changes(db_.get()) == 0)
        return {StoreResult::Kind::NOT_FOUND, "",
                "recording " + recording + " is not in fitting " + std::to_string(fitting)};
    if (int c = t.commit(); c != SQLITE_OK) return failure(c);
    return {};
}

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
    if (!q.ok()) return failure(q.rc());
    return {};
}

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

void FittingStore::limit_pages(int64_t pages) {
    std::string why;
    std::string sql = "PRAGMA max_page_count = " + std::to_string(pages);  // a number of ours
    db_.exec(sql.c_str(), why);
}

namespace {

bool copy_database(sqlite3 *src, const std::string &to, std::string &error) {
    if (access(to.c_str(), F_OK) == 0) return error = to + " exists already", false;
    Db dest;
    if (!dest.open(to, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, error))
        return error = "cannot create " + to + ": " + error, false;
    sqlite3_backup *b = sqlite3_backup_init(dest.get(), "main", src, "main");
    int rc = SQLITE_ERROR;
    if (b) {
        rc = sqlite3_backup_step(b, -1);
        sqlite3_backup_finish(b);
    }
    if (rc != SQLITE_DONE) {
        error = "backup into " + to + ": " + dest.message();
        dest.close();
        unlink(to.c_str());
        return false;
    }
    return true;
}

}  // namespace

bool FittingStore::backup(const std::string &to, std::string &error) {
    return copy_database(db_.get(), to, error);
}

bool backup_database(const std::string &from, const std::string &to, std::string &error) {
    Db src;
    // Read-write without create: a reader of a WAL file needs its shared index, and a missing
    // database is an error, not a new empty one.
    if (!src.open(from, SQLITE_OPEN_READWRITE, error))
        return error = "cannot open the database " + from + ": " + error, false;
    sqlite3_busy_timeout(src.get(), 5000);
    return copy_database(src.get(), to, error);
}

}  // namespace matd
