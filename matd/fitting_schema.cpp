// The fitting records' file: opening it (write-ahead log, synced commits, foreign keys), the
// schema's versions and the migrations between them, the full-disk answer and the backup.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <iterator>

#include "fitting_store.h"

namespace matd {

namespace {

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
    // 3: a saddle's weight, the segments marked in recordings, and the index of record files.
    // Segments and links name a recording by its id without a foreign key: a recording is
    // marked while it is written, and it enters the index when it ends.
    "ALTER TABLE saddles ADD COLUMN weight_kg REAL;"
    "CREATE TABLE recordings (id TEXT PRIMARY KEY, file TEXT NOT NULL, mat TEXT, name TEXT,"
    " note TEXT, start TEXT, \"end\" TEXT, images INTEGER NOT NULL DEFAULT 0,"
    " duration_s REAL NOT NULL DEFAULT 0, size_bytes INTEGER NOT NULL DEFAULT 0, unit TEXT);"
    // A segment's id is never given again (AUTOINCREMENT): a page holding a deleted one's
    // id must not change another.
    "CREATE TABLE segments (id INTEGER PRIMARY KEY AUTOINCREMENT, recording_id TEXT NOT NULL,"
    " label TEXT NOT NULL, from_s REAL NOT NULL, to_s REAL,"
    " CHECK (from_s >= 0 AND (to_s IS NULL OR to_s > from_s)));"
    "CREATE INDEX segments_recording ON segments(recording_id, from_s);",
};
static_assert(std::size(MIGRATIONS) == FittingStore::SCHEMA_VERSION);

}  // namespace

bool FittingStore::open(const std::string &path, std::string &error) {
    // A new database is made mode 600: it holds the riders' personal data.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) close(fd);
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
    migrated_from_ = v;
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

void FittingStore::limit_pages(int64_t pages) {
    std::string why;
    std::string sql = "PRAGMA max_page_count = " + std::to_string(pages);  // a number of ours
    db_.exec(sql.c_str(), why);
}

namespace {

bool copy_database(sqlite3 *src, const std::string &to, std::string &error) {
    // Made here, mode 600 (the riders' data), never over a file; SQLite keeps the mode.
    int fd = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return error = errno == EEXIST ? to + " exists already"
                                       : "cannot create " + to + ": " + strerror(errno),
               false;
    close(fd);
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
