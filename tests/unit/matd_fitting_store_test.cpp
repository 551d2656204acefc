// The fitting records' store on a temporary folder: the schema from an empty file and from an
// older one, the records' round trip, validation naming the field, foreign keys, a full disk,
// the backup, segments and the taps that mark them, and the index of record files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "files.h"
#include "fitting_store.h"

namespace {

using namespace matd;
using testsupport::TempDir;

// Runs a FittingStore against real SQLite files in a temporary folder and checks what it returns
// and what it leaves stored. Most tests begin with an empty database opened in SetUp, fill it
// through add or basic_set, make a change, then compare both the StoreResult and a fresh read, in
// places through a second connection. The schema test works without the fixture because its files
// must exist before a store opens them. gtest builds a new fixture for each test, so no data is
// shared between them. Within a test the order matters: riders, horses and saddles must exist
// before a fitting can name them.
struct StoreFixture : ::testing::Test {
    TempDir tmp;
    FittingStore store;
    // Initialised from tmp, so tmp has to stay declared above it. Members are destroyed in reverse
    // order, which also ends store before tmp.
    std::string path = tmp.file("matd.db");
    void SetUp() override {
        std::string error;
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs on a store that
        // did not open.
        ASSERT_TRUE(store.open(path, error)) << error;
    }
    // Uses EXPECT because the ASSERT macros return without a value and cannot stand in a function
    // that returns an id. After a failed create the test therefore goes on, and later failures may
    // only follow from this one.
    int64_t add(Entity e, Record r) {
        int64_t id = 0;
        StoreResult res = store.create(e, r, id);
        EXPECT_TRUE(res.ok()) << res.field << ": " << res.text;
        return id;
    }
    // A rider, a horse, two saddles and a fitting of both.
    struct Set {
        int64_t rider, horse, a, b, fitting;
    };
    Set basic_set() {
        Set s{};
        s.rider = add(Entity::RIDER, {0, {{"name", "Lisa"}, {"weight_kg", 62.5}}, {}});
        s.horse = add(Entity::HORSE, {0, {{"name", "Kaltblut"}}, {}});
        s.a = add(Entity::SADDLE, {0, {{"make", "A"}, {"size", "17"}}, {}});
        s.b = add(Entity::SADDLE, {0, {{"make", "B"}}, {}});
        // The saddles go in out of order and with s.a twice. s.a was created first and has the
        // lower id, so reading back {s.a, s.b} shows both the sorting and the dropped duplicate.
        // No fitter is named.
        s.fitting = add(Entity::FITTING,
                        {0,
                         {{"date", "2026-12-19"}, {"rider_id", s.rider}, {"horse_id", s.horse}},
                         std::vector<int64_t>{s.b, s.a, s.a}});
        return s;
    }
    // Gives a marker for null or a number, so a wrong type shows up as a failed comparison instead
    // of an exception from std::get.
    std::string text(Entity e, int64_t id, const char *field) {
        Record r;
        EXPECT_TRUE(store.get(e, id, r).ok());
        const DbValue &v = r.values[field];
        return std::holds_alternative<std::string>(v) ? std::get<std::string>(v) : "(no text)";
    }
};

TEST_F(StoreFixture, RecordsRoundTripAndOutliveTheConnection) {
    EXPECT_EQ(store.schema_version(), FittingStore::SCHEMA_VERSION);
    Set s = basic_set();
    Record f;
    ASSERT_TRUE(store.get(Entity::FITTING, s.fitting, f).ok());
    EXPECT_EQ(*f.saddles, (std::vector<int64_t>{s.a, s.b}));  // once each, by id
    // A default DbValue stands for null: the field was left out at creation, yet reads back as
    // empty.
    EXPECT_EQ(f.values["fitter_id"], DbValue{});
    EXPECT_EQ(f.values["rider_id"], DbValue{s.rider});

    // A change touches only the fields it names; a null clears one.
    ASSERT_TRUE(store.update(Entity::RIDER, s.rider, {0, {{"notes", "links steif"}}, {}}).ok());
    ASSERT_TRUE(store.update(Entity::RIDER, s.rider, {0, {{"weight_kg", DbValue{}}}, {}}).ok());
    Record r;
    ASSERT_TRUE(store.get(Entity::RIDER, s.rider, r).ok());
    // The three values come from three writes: the name from create, the notes from the first
    // update, and the weight, once 62.5, cleared by the second.
    EXPECT_EQ(r.values["name"], DbValue{"Lisa"});
    EXPECT_EQ(r.values["notes"], DbValue{"links steif"});
    EXPECT_EQ(r.values["weight_kg"], DbValue{});
    // A list of saddles replaces the old one instead of adding to it: {s.a, s.b} becomes {s.b}.
    // The empty set of values leaves the date, rider and horse alone.
    ASSERT_TRUE(store.update(Entity::FITTING, s.fitting, {0, {}, std::vector<int64_t>{s.b}}).ok());

    // Text that looks like SQL is stored as text.
    int64_t odd = add(Entity::FITTER, {0, {{"name", "x'); DROP TABLE riders; --"}}, {}});
    std::vector<Record> all;
    ASSERT_TRUE(store.list(Entity::FITTING, all, "rider_id", s.rider).ok());
    ASSERT_EQ(all.size(), 1u);
    // A filter that matches nothing is a success with an empty list, and the record left in all by
    // the call before must be gone.
    ASSERT_TRUE(store.list(Entity::FITTING, all, "rider_id", s.rider + 100).ok());
    EXPECT_TRUE(all.empty());
    // SQL cannot bind a column name as a parameter, so the filter's field has to be one the store
    // accepts; notes is a real field of a fitting but is refused here.
    EXPECT_EQ(store.list(Entity::FITTING, all, "notes", 1).field, "notes");

    // A second store on the same file, while the first is still open, sees only what was
    // committed, so its reads show that the changes above reached the database.
    FittingStore again;
    std::string error;
    ASSERT_TRUE(again.open(path, error)) << error;
    EXPECT_EQ(text(Entity::FITTER, odd, "name"), "x'); DROP TABLE riders; --");
    ASSERT_TRUE(again.get(Entity::FITTING, s.fitting, f).ok());
    EXPECT_EQ(*f.saddles, std::vector<int64_t>{s.b});
    ASSERT_TRUE(again.list(Entity::RIDER, all).ok());
    EXPECT_EQ(all.size(), 1u);
    Db raw;
    ASSERT_TRUE(raw.open(path, SQLITE_OPEN_READWRITE, error));
    // WAL mode is recorded in the database file itself, so a plain connection that sets nothing
    // reads it back.
    Stmt mode(raw, "PRAGMA journal_mode");
    ASSERT_EQ(mode.step(), SQLITE_ROW);
    EXPECT_EQ(mode.column_text(0), "wal");
}

TEST_F(StoreFixture, ValidationNamesTheField) {
    // A real rider, so that the fitting rows below fail on the field they name and not on the
    // rider.
    int64_t rider = add(Entity::RIDER, {0, {{"name", "Lisa"}}, {}});
    // Apart from the named field each row is acceptable, which leaves one reason to refuse it.
    // 2026-02-29 has the right form but is no day, "70" is text where a number is due, and rider +
    // 9 and 77 are ids nobody has. For a rider even an empty list of saddles is refused, while {}
    // in that place means no list was given.
    struct Case {
        Entity entity;
        Record record;
        const char *field;
    } cases[] = {
        {Entity::RIDER, {0, {}, {}}, "name"},
        {Entity::RIDER, {0, {{"name", ""}}, {}}, "name"},
        {Entity::RIDER, {0, {{"name", int64_t{3}}}, {}}, "name"},
        {Entity::RIDER, {0, {{"name", std::string(201, 'x')}}, {}}, "name"},
        {Entity::RIDER, {0, {{"name", "a\033[2J"}}, {}}, "name"},
        {Entity::RIDER, {0, {{"name", "L"}, {"weight_kg", 0.5}}, {}}, "weight_kg"},
        {Entity::RIDER, {0, {{"name", "L"}, {"weight_kg", 301.0}}, {}}, "weight_kg"},
        {Entity::RIDER, {0, {{"name", "L"}, {"weight_kg", "70"}}, {}}, "weight_kg"},
        {Entity::RIDER, {0, {{"name", "L"}, {"height", 1.7}}, {}}, "height"},
        {Entity::RIDER, {0, {{"name", "L"}}, std::vector<int64_t>{}}, "saddles"},
        {Entity::SADDLE, {0, {{"model", "M"}}, {}}, "make"},
        {Entity::SADDLE, {0, {{"make", "M"}, {"weight_kg", 50.5}}, {}}, "weight_kg"},
        {Entity::SADDLE, {0, {{"make", "M"}, {"weight_kg", -1.0}}, {}}, "weight_kg"},
        {Entity::FITTING, {0, {{"rider_id", rider}}, {}}, "date"},
        {Entity::FITTING, {0, {{"date", "2026-02-29"}, {"rider_id", rider}}, {}}, "date"},
        {Entity::FITTING, {0, {{"date", "19.12.2026"}, {"rider_id", rider}}, {}}, "date"},
        {Entity::FITTING, {0, {{"date", "2026-12-19"}}, {}}, "rider_id"},
        {Entity::FITTING, {0, {{"date", "2026-12-19"}, {"rider_id", rider + 9}}, {}}, "rider_id"},
        {Entity::FITTING, {0, {{"date", "2026-12-19"}, {"rider_id", "1"}}, {}}, "rider_id"},
        {Entity::FITTING,
         {0, {{"date", "2026-12-19"}, {"rider_id", rider}, {"horse_id", int64_t{77}}}, {}},
         "horse_id"},
        {Entity::FITTING,
         {0, {{"date", "2026-12-19"}, {"rider_id", rider}}, std::vector<int64_t>{5}},
         "saddles"},
    };
    // Checks with EXPECT, so one wrong row does not hide the rows after it.
    for (const auto &c : cases) {
        int64_t id = 0;
        StoreResult r = store.create(c.entity, c.record, id);
        EXPECT_EQ(r.kind, StoreResult::Kind::INVALID) << c.field;
        EXPECT_EQ(r.field, c.field) << r.text;
    }
    // Nothing of the refused ones was written; 2024 was a leap year.
    std::vector<Record> all;
    // The row with saddle 5 matters most here: its date and rider are good, so a fitting written
    // before its saddles were checked, and not rolled back, would be listed.
    ASSERT_TRUE(store.list(Entity::FITTING, all).ok());
    EXPECT_TRUE(all.empty());
    add(Entity::FITTING, {0, {{"date", "2024-02-29"}, {"rider_id", rider}}, {}});
    // An update may clear a field, but not a required one: null for the name is refused and the
    // old name stays.
    StoreResult up = store.update(Entity::RIDER, rider, {0, {{"name", DbValue{}}}, {}});
    EXPECT_EQ(up.field, "name");
    EXPECT_EQ(text(Entity::RIDER, rider, "name"), "Lisa");
    // Even an update that names no field has to find its record.
    EXPECT_EQ(store.update(Entity::RIDER, rider + 5, {0, {}, {}}).kind,
              StoreResult::Kind::NOT_FOUND);
}

TEST_F(StoreFixture, ForeignKeysKeepWhatIsNamed) {
    Set s = basic_set();
    using K = StoreResult::Kind;
    // Deleting a row that does not exist is no error in SQL, so the store has to tell three
    // outcomes apart: removed, still in use, and never there.
    EXPECT_EQ(store.remove(Entity::RIDER, s.rider).kind, K::IN_USE);
    EXPECT_EQ(store.remove(Entity::SADDLE, s.a).kind, K::IN_USE);  // tried in the fitting
    EXPECT_EQ(store.remove(Entity::RIDER, 999).kind, K::NOT_FOUND);

    int64_t c = add(Entity::SADDLE, {0, {{"make", "C"}}, {}});
    // Linking with a saddle not yet tried adds it to the fitting.
    ASSERT_TRUE(store.link_recording({"ttyACM0-20261219T170000Z", s.fitting, c}).ok());
    Record f;
    ASSERT_TRUE(store.get(Entity::FITTING, s.fitting, f).ok());
    EXPECT_EQ(*f.saddles, (std::vector<int64_t>{s.a, s.b, c}));
    // The refusals differ in kind: a malformed recording id and an unknown saddle are reported by
    // field, while an unknown fitting is NOT_FOUND.
    EXPECT_EQ(store.link_recording({"../etc", s.fitting, c}).field, "recording");
    EXPECT_EQ(store.link_recording({"r1", s.fitting, 999}).field, "saddle_id");
    EXPECT_EQ(store.link_recording({"r1", 999, c}).kind, K::NOT_FOUND);

    // A saddle with recordings in the fitting stays tried; the fitting with recordings stays.
    StoreResult drop = store.update(Entity::FITTING, s.fitting, {0, {}, std::vector<int64_t>{}});
    // The empty list asks for all three saddles to go, and only c has a recording. That one is
    // enough to refuse the whole update, so s.a and s.b must still be there too: three saddles,
    // not one.
    EXPECT_EQ(drop.kind, K::IN_USE);
    EXPECT_EQ(drop.field, "saddles");
    ASSERT_TRUE(store.get(Entity::FITTING, s.fitting, f).ok());
    EXPECT_EQ(f.saddles->size(), 3u);  // the refused change left all of it
    EXPECT_EQ(store.remove(Entity::FITTING, s.fitting).kind, K::IN_USE);

    // Linking again moves the recording.
    int64_t other = add(Entity::FITTING, {0, {{"date", "2026-12-20"}, {"rider_id", s.rider}}, {}});
    // A recording has one link, so this takes it away from s.fitting and c. The new fitting was
    // created without saddles; linking brings in s.a.
    ASSERT_TRUE(store.link_recording({"ttyACM0-20261219T170000Z", other, s.a}).ok());
    std::vector<RecordingLink> links;
    ASSERT_TRUE(store.recordings_of(s.fitting, links).ok());
    EXPECT_TRUE(links.empty());
    RecordingLink l;
    ASSERT_TRUE(store.recording_link("ttyACM0-20261219T170000Z", l).ok());
    EXPECT_EQ(l.fitting, other);
    EXPECT_EQ(l.saddle, s.a);

    // This same call gave IN_USE before the recording moved. It also frees s.b, which no other
    // fitting lists.
    ASSERT_TRUE(store.remove(Entity::FITTING, s.fitting).ok());  // its saddles tried go with it
    EXPECT_TRUE(store.remove(Entity::SADDLE, s.b).ok());
    EXPECT_EQ(store.remove(Entity::FITTING, other).kind, K::IN_USE);
    // Unlinking needs the fitting that holds the link. The recording belongs to other by now, so
    // this call must leave it alone, as the next one shows by succeeding.
    EXPECT_EQ(store.unlink_recording(s.fitting, "ttyACM0-20261219T170000Z").kind, K::NOT_FOUND);
    // The clearing up follows the references: first the link, then the fitting, then the rider it
    // names.
    ASSERT_TRUE(store.unlink_recording(other, "ttyACM0-20261219T170000Z").ok());
    EXPECT_TRUE(store.remove(Entity::FITTING, other).ok());
    EXPECT_TRUE(store.remove(Entity::RIDER, s.rider).ok());
}

TEST(FittingStoreSchema, MigratesAVersionOneFileAndRefusesANewerOne) {
    TempDir tmp;
    std::string error;
    {
        // A file as the first schema left it, with a fitting in it.
        Db old;
        // This connection lives in its own block, so it ends before the store opens the same file.
        ASSERT_TRUE(old.open(tmp.file("v1.db"), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, error));
        // The tables are written out so that later schema changes cannot alter the starting point.
        // Saddles have no weight_kg yet, and there are no tables for recordings or segments. The
        // first row of each table gets id 1, which the inserts and the checks below rely on.
        ASSERT_TRUE(old.exec(
            "CREATE TABLE riders (id INTEGER PRIMARY KEY, name TEXT NOT NULL, weight_kg REAL,"
            " notes TEXT);"
            "CREATE TABLE horses (id INTEGER PRIMARY KEY, name TEXT NOT NULL, breed TEXT,"
            " notes TEXT);"
            "CREATE TABLE saddles (id INTEGER PRIMARY KEY, make TEXT NOT NULL, model TEXT,"
            " size TEXT, tree TEXT, gullet TEXT, notes TEXT);"
            "CREATE TABLE fitters (id INTEGER PRIMARY KEY, name TEXT NOT NULL, notes TEXT);"
            "CREATE TABLE fittings (id INTEGER PRIMARY KEY, date TEXT NOT NULL,"
            " rider_id INTEGER NOT NULL REFERENCES riders(id),"
            " horse_id INTEGER REFERENCES horses(id), fitter_id INTEGER REFERENCES fitters(id),"
            " notes TEXT);"
            "CREATE TABLE fitting_saddles ("
            " fitting_id INTEGER NOT NULL REFERENCES fittings(id) ON DELETE CASCADE,"
            " saddle_id INTEGER NOT NULL REFERENCES saddles(id),"
            " PRIMARY KEY (fitting_id, saddle_id));"
            "INSERT INTO riders (name, weight_kg) VALUES ('Lisa', 62);"
            "INSERT INTO saddles (make) VALUES ('A');"
            "INSERT INTO fittings (date, rider_id) VALUES ('2026-12-01', 1);"
            "INSERT INTO fitting_saddles VALUES (1, 1);"
            "PRAGMA user_version = 1;",
            error))
            << error;
    }
    FittingStore store;
    ASSERT_TRUE(store.open(tmp.file("v1.db"), error)) << error;
    EXPECT_EQ(store.schema_version(), FittingStore::SCHEMA_VERSION);
    Record f;
    ASSERT_TRUE(store.get(Entity::FITTING, 1, f).ok());
    EXPECT_EQ(f.values["date"], DbValue{"2026-12-01"});
    EXPECT_EQ(*f.saddles, std::vector<int64_t>{1});
    // Version one had no place for recording links, so this shows the migration made one; the
    // refused removal after it shows that the link holds the fitting.
    EXPECT_TRUE(store.link_recording({"ttyACM0-1", 1, 1}).ok());
    EXPECT_EQ(store.remove(Entity::FITTING, 1).kind, StoreResult::Kind::IN_USE);
    // The saddle it had gains a weight, empty until set; segments and the index are there.
    Record saddle;
    ASSERT_TRUE(store.get(Entity::SADDLE, 1, saddle).ok());
    EXPECT_EQ(saddle.values["weight_kg"], DbValue{});
    ASSERT_TRUE(store.update(Entity::SADDLE, 1, {0, {{"weight_kg", 11.5}}, {}}).ok());
    // The recording is not in the index yet, and the segment is accepted all the same: its limit,
    // 10 seconds here, comes from the caller.
    Segment seg{0, "ttyACM0-1", "walk", 0, 4.0};
    EXPECT_TRUE(store.add_segment(seg, 10).ok());
    bool added = false;
    IndexedRecording r;
    r.id = "ttyACM0-1";
    r.file = "ttyACM0-1.csv";
    EXPECT_TRUE(store.index_recording(r, true, added).ok());
    EXPECT_TRUE(added);
    // Gives the version found in the file, where schema_version already gives the current one.
    EXPECT_EQ(store.migrated_from(), 1);

    {
        Db newer;
        ASSERT_TRUE(
            newer.open(tmp.file("v9.db"), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, error));
        // Has to stay above SCHEMA_VERSION; once the schema reaches 9, this file would no longer
        // count as newer.
        ASSERT_TRUE(newer.exec("PRAGMA user_version = 9", error));
    }
    FittingStore refused;
    EXPECT_FALSE(refused.open(tmp.file("v9.db"), error));
    EXPECT_NE(error.find("newer"), std::string::npos) << error;
    // SQLite can create a missing file but not the folders above it.
    EXPECT_FALSE(refused.open(tmp.file("no/such/dir.db"), error));
}

TEST_F(StoreFixture, AFullDiskRefusesTheWriteAndKeepsTheRest) {
    Set s = basic_set();
    // Capping the number of pages brings on the full-disk answer without filling a disk. The basic
    // set is written first, and the cap must leave room for at least one fitter, since one is
    // removed below.
    store.limit_pages(12);
    StoreResult r;
    int written = 0;
    // Stops at the first refusal. The count of 10000 only ends the loop should the cap not work,
    // and the check of r.kind then fails.
    for (int i = 0; i < 10000 && r.ok(); ++i) {
        int64_t id = 0;
        r = store.create(Entity::FITTER,
                         {0, {{"name", "F"}, {"notes", std::string(3000, 'n')}}, {}}, id);
        // Adds 1 for a success and 0 for the refusal, so written counts acknowledged records only.
        written += r.ok();
    }
    ASSERT_EQ(r.kind, StoreResult::Kind::FULL) << r.text;
    EXPECT_NE(r.text.find("disk is full"), std::string::npos);
    // What was acknowledged is there, the refused one is not, and the file is sound.
    std::vector<Record> fitters;
    ASSERT_TRUE(store.list(Entity::FITTER, fitters).ok());
    EXPECT_EQ(static_cast<int>(fitters.size()), written);
    EXPECT_EQ(text(Entity::RIDER, s.rider, "name"), "Lisa");
    // A delete writes to the database as well, so a full store has to be able to make room for
    // itself.
    EXPECT_TRUE(store.remove(Entity::FITTER, fitters.back().id).ok());  // room again
    Db raw;
    std::string error;
    ASSERT_TRUE(raw.open(path, SQLITE_OPEN_READWRITE, error));
    // SQLite answers with the single row "ok" for a sound file and with descriptions of the damage
    // otherwise.
    Stmt check(raw, "PRAGMA integrity_check");
    ASSERT_EQ(check.step(), SQLITE_ROW);
    EXPECT_EQ(check.column_text(0), "ok");
}

TEST_F(StoreFixture, BackupIsAReadableCopy) {
    Set s = basic_set();
    ASSERT_TRUE(store.link_recording({"ttyACM0-1", s.fitting, s.a}).ok());
    std::string error;
    ASSERT_TRUE(store.backup(tmp.file("copy.db"), error)) << error;
    EXPECT_FALSE(store.backup(tmp.file("copy.db"), error));  // never over a file
    EXPECT_NE(error.find("exists"), std::string::npos);
    // From the file, while the store has it open and after a later write.
    ASSERT_TRUE(store.update(Entity::RIDER, s.rider, {0, {{"name", "Lisa M."}}, {}}).ok());
    // In WAL mode the latest changes may still be in the file beside the database, and copying the
    // main file alone could miss them. The new name, expected in copy2.db below, shows that the
    // backup includes them.
    ASSERT_TRUE(backup_database(path, tmp.file("copy2.db"), error)) << error;
    // The riders' data: the database and its copies for matd's user only.
    for (const std::string &f : {path, tmp.file("copy.db"), tmp.file("copy2.db")}) {
        struct stat st {};
        ASSERT_EQ(stat(f.c_str(), &st), 0) << f;
        // st_mode also holds the file type, so the mask keeps only the permission bits; 0600 lets
        // the owner read and write and gives others nothing.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
    }
    // A missing source must be an error. Opened with the create flag, SQLite would make an empty
    // database of it, and the backup would seem to work.
    EXPECT_FALSE(backup_database(tmp.file("none.db"), tmp.file("copy3.db"), error));

    for (const char *copy : {"copy.db", "copy2.db"}) {
        FittingStore c;
        ASSERT_TRUE(c.open(tmp.file(copy), error)) << error;
        Record f;
        ASSERT_TRUE(c.get(Entity::FITTING, s.fitting, f).ok()) << copy;
        EXPECT_EQ(f.saddles->size(), 2u);
        RecordingLink l;
        EXPECT_TRUE(c.recording_link("ttyACM0-1", l).ok()) << copy;
        Record r;
        ASSERT_TRUE(c.get(Entity::RIDER, s.rider, r).ok());
        // The first copy was made before the rename and the second after it. Wrapping the literal
        // in std::string compares the text; two plain char pointers would compare addresses.
        EXPECT_EQ(r.values["name"], DbValue{copy == std::string("copy.db") ? "Lisa" : "Lisa M."});
    }
}

TEST_F(StoreFixture, SegmentsAreCheckedKeptInOrderAndChanged) {
    const std::string rec = "ttyACM0-20261219T170000Z";
    // The later segment is added first, so the list by start time cannot come out right by order
    // of insertion.
    Segment trot{0, rec, "rising_trot", 20, 40.0}, walk{0, rec, "walk", 2.5, 18.0};
    ASSERT_TRUE(store.add_segment(trot, 60).ok());
    ASSERT_TRUE(store.add_segment(walk, 60).ok());
    // add_segment writes the new id into the segment it is given; the changes below address the
    // segment by it.
    EXPECT_GT(trot.id, 0);
    // Ends 0.0005 s past the 60 s given as the duration and is still accepted, while 60.5 below is
    // not. The label is free text, beyond ASCII too.
    Segment custom{0, rec, "Schritt am langen Zügel", 41, 60.0005};  // the duration, rounded
    ASSERT_TRUE(store.add_segment(custom, 60).ok());

    // With a duration of 60, the row from 61 to 62 is wrong at both ends and is reported by its
    // start, so from_s is judged first. NAN needs its own row because comparisons such as x < 0 or
    // x > 60 are false for it. A segment from 5 to 5 has no length and is refused like one that
    // runs backwards.
    struct Case {
        Segment s;
        const char *field;
    } bad[] = {
        {{0, rec, "", 1, 2.0}, "label"},        {{0, rec, std::string(41, 'x'), 1, 2.0}, "label"},
        {{0, rec, "walk\t", 1, 2.0}, "label"},  {{0, rec, "walk", -0.5, 2.0}, "from_s"},
        {{0, rec, "walk", NAN, 2.0}, "from_s"}, {{0, rec, "walk", 61, 62.0}, "from_s"},
        {{0, rec, "walk", 5, 5.0}, "to_s"},     {{0, rec, "walk", 5, 4.0}, "to_s"},
        {{0, rec, "walk", 5, 60.5}, "to_s"},    {{0, "../x", "walk", 5, 6.0}, "recording"},
    };
    // c is not const because add_segment may write the id into it.
    for (auto &c : bad) {
        StoreResult r = store.add_segment(c.s, 60);
        EXPECT_EQ(r.kind, StoreResult::Kind::INVALID) << c.field;
        EXPECT_EQ(r.field, c.field) << r.text;
    }
    std::vector<Segment> all;
    ASSERT_TRUE(store.segments_of(rec, all).ok());
    ASSERT_EQ(all.size(), 3u);  // by from_s, the refused ones not among them
    EXPECT_EQ(all[0].label, "walk");
    EXPECT_EQ(all[1].label, "rising_trot");
    EXPECT_EQ(all[2].label, "Schritt am langen Zügel");

    // A change keeps what it does not name and is checked whole.
    Segment out;
    // The three optional values are label, start and end, and an empty one keeps what is stored:
    // 20 to 40 becomes 19.5 to 40, still rising_trot.
    ASSERT_TRUE(store.change_segment(rec, trot.id, {{}, 19.5, {}}, 60, out).ok());
    EXPECT_EQ(out.label, "rising_trot");
    EXPECT_EQ(out.from_s, 19.5);
    EXPECT_EQ(out.to_s, 40.0);
    // 45 is a good start within 60 s, but merged with the stored end of 40 it leaves a segment
    // that runs backwards. So the error names to_s, though only the start was given. Reading the
    // segment again shows 19.5 was kept.
    EXPECT_EQ(store.change_segment(rec, trot.id, {{}, 45.0, {}}, 60, out).field, "to_s");
    ASSERT_TRUE(store.segment(rec, trot.id, out).ok());
    EXPECT_EQ(out.from_s, 19.5);
    EXPECT_EQ(store.change_segment("ttyACM1-x", trot.id, {"halt", {}, {}}, 60, out).kind,
              StoreResult::Kind::NOT_FOUND);  // a segment of another recording
    EXPECT_EQ(store.remove_segment("ttyACM1-x", trot.id).kind, StoreResult::Kind::NOT_FOUND);
    ASSERT_TRUE(store.remove_segment(rec, trot.id).ok());
    ASSERT_TRUE(store.segments_of(rec, all).ok());
    EXPECT_EQ(all.size(), 2u);
}

TEST_F(StoreFixture, TapsCloseTheOpenSegmentAndOpenTheNext) {
    const std::string rec = "ttyACM0-20261219T170000Z";
    // The same two variables serve each call, so mark has to clear them as well as fill them:
    // after the second tap closed holds the walk, and the third tap expects it empty.
    std::optional<Segment> closed, open;
    ASSERT_TRUE(store.mark(rec, 1.0, "walk", closed, open).ok());
    EXPECT_FALSE(closed);
    ASSERT_TRUE(open);
    EXPECT_EQ(open->from_s, 1.0);
    EXPECT_FALSE(open->to_s);
    // Copied out now because the next tap overwrites open.
    int64_t walk = open->id;

    ASSERT_TRUE(store.mark(rec, 5.0, "rising_trot", closed, open).ok());
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->id, walk);
    // The old segment ends at the instant the new one starts, leaving no gap.
    EXPECT_EQ(closed->to_s, 5.0);
    int64_t trot = open->id;
    // A second tap at the same instant: the empty segment goes, the new one opens.
    ASSERT_TRUE(store.mark(rec, 5.0, "canter", closed, open).ok());
    // The trot would have run from 5.0 to 5.0. Being empty, it is deleted and not reported as
    // closed.
    EXPECT_FALSE(closed);
    Segment gone;
    EXPECT_EQ(store.segment(rec, trot, gone).kind, StoreResult::Kind::NOT_FOUND);
    // A bad label changes nothing; null only closes.
    EXPECT_EQ(store.mark(rec, 6.0, std::string(""), closed, open).field, "label");
    // The refused tap at 6.0 left the canter open, so this one closes it, with the end at 9.0.
    ASSERT_TRUE(store.mark(rec, 9.0, std::nullopt, closed, open).ok());
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->label, "canter");
    EXPECT_EQ(closed->to_s, 9.0);
    EXPECT_FALSE(open);

    // The end of the recording closes what is open; another recording's stays open.
    ASSERT_TRUE(store.mark(rec, 10.0, "halt", closed, open).ok());
    ASSERT_TRUE(store.mark("ttyACM1-y", 3.0, "walk", closed, open).ok());
    ASSERT_TRUE(store.close_segments(rec, 12.5).ok());
    std::vector<Segment> all;
    ASSERT_TRUE(store.segments_of(rec, all).ok());
    // Walk from 1 to 5, canter from 5 to 9 and halt from 10 to 12.5; the deleted trot is not among
    // them. Only the halt was still open when close_segments ran.
    ASSERT_EQ(all.size(), 3u);
    for (const Segment &s : all)
        EXPECT_TRUE(s.to_s) << s.label;
    EXPECT_EQ(all.back().to_s, 12.5);
    ASSERT_TRUE(store.segments_of("ttyACM1-y", all).ok());
    ASSERT_EQ(all.size(), 1u);
    EXPECT_FALSE(all[0].to_s);
}

TEST_F(StoreFixture, TheIndexImportsOnceAndForgetsARecordingWhole) {
    Set s = basic_set();
    // Filled by position, so the strings must follow the order of the struct's members; one added
    // between them would shift the rest.
    IndexedRecording r{
        "ttyACM0-20261219T170000Z", "ttyACM0-20261219T170000Z.csv", "ttyACM0", "ride", "",
        "2026-12-19T17:00:00Z",     "2026-12-19T17:01:00Z",         "kPa"};
    r.images = 600;
    r.duration_s = 59.9;
    r.size_bytes = 123456;
    bool added = false;
    ASSERT_TRUE(store.index_recording(r, true, added).ok());
    EXPECT_TRUE(added);
    IndexedRecording again = r;
    again.name = "read again";
    ASSERT_TRUE(store.index_recording(again, true, added).ok());
    // Leaving a known recording alone is still a success, so added is what tells the caller
    // whether anything was written.
    EXPECT_FALSE(added);  // an import never overwrites
    IndexedRecording got;
    ASSERT_TRUE(store.indexed(r.id, got).ok());
    EXPECT_EQ(got.name, "ride");
    EXPECT_EQ(got.end, "2026-12-19T17:01:00Z");
    EXPECT_EQ(got.images, 600u);
    // Exact comparison holds because SQLite keeps a REAL as the same 8-byte double.
    EXPECT_EQ(got.duration_s, 59.9);
    EXPECT_EQ(got.size_bytes, 123456u);
    EXPECT_EQ(got.unit, "kPa");
    ASSERT_TRUE(store.index_recording(again, false, added).ok());  // an ended one does
    ASSERT_TRUE(store.indexed(r.id, got).ok());
    EXPECT_EQ(got.name, "read again");

    const std::string other = "ttyACM1-20261219T170000Z";
    IndexedRecording o;
    o.id = other;
    o.file = other + ".csv";
    ASSERT_TRUE(store.index_recording(o, true, added).ok());
    for (const std::string &id : {r.id, other}) {
        // Both recordings share the fitting and the saddle, so a removal that went by either of
        // these instead of the recording's id would take the other one's link as well.
        ASSERT_TRUE(store.link_recording({id, s.fitting, s.a}).ok());
        Segment seg{0, id, "walk", 1, 2.0};
        ASSERT_TRUE(store.add_segment(seg, 60).ok());
    }
    ASSERT_TRUE(store.forget_recording(r.id).ok());
    RecordingLink l;
    EXPECT_EQ(store.recording_link(r.id, l).kind, StoreResult::Kind::NOT_FOUND);
    EXPECT_EQ(store.indexed(r.id, got).kind, StoreResult::Kind::NOT_FOUND);
    std::vector<Segment> segs;
    // Asking for the segments of a forgotten recording succeeds with an empty list, unlike the two
    // reads of a single entry above, which give NOT_FOUND.
    ASSERT_TRUE(store.segments_of(r.id, segs).ok());
    EXPECT_TRUE(segs.empty());
    EXPECT_TRUE(store.recording_link(other, l).ok());  // the other one keeps all of it
    ASSERT_TRUE(store.segments_of(other, segs).ok());
    EXPECT_EQ(segs.size(), 1u);
    std::vector<IndexedRecording> idx;
    ASSERT_TRUE(store.indexed_all(idx).ok());
    ASSERT_EQ(idx.size(), 1u);
    EXPECT_EQ(idx[0].id, other);
}

}  // namespace
