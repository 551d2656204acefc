// The fitting records' store on a temporary folder: the schema from an empty file and from an
// older one, the records' round trip, validation naming the field, foreign keys, a full disk
// and the backup.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files.h"
#include "fitting_store.h"

namespace {

using namespace matd;
using testsupport::TempDir;

struct StoreFixture : ::testing::Test {
    TempDir tmp;
    FittingStore store;
    std::string path = tmp.file("matd.db");
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(store.open(path, error)) << error;
    }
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
        s.fitting = add(Entity::FITTING,
                        {0,
                         {{"date", "2026-12-19"}, {"rider_id", s.rider}, {"horse_id", s.horse}},
                         std::vector<int64_t>{s.b, s.a, s.a}});
        return s;
    }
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
    EXPECT_EQ(f.values["fitter_id"], DbValue{});
    EXPECT_EQ(f.values["rider_id"], DbValue{s.rider});

    // A change touches only the fields it names; a null clears one.
    ASSERT_TRUE(store.update(Entity::RIDER, s.rider, {0, {{"notes", "links steif"}}, {}}).ok());
    ASSERT_TRUE(store.update(Entity::RIDER, s.rider, {0, {{"weight_kg", DbValue{}}}, {}}).ok());
    Record r;
    ASSERT_TRUE(store.get(Entity::RIDER, s.rider, r).ok());
    EXPECT_EQ(r.values["name"], DbValue{"Lisa"});
    EXPECT_EQ(r.values["notes"], DbValue{"links steif"});
    EXPECT_EQ(r.values["weight_kg"], DbValue{});
    ASSERT_TRUE(store.update(Entity::FITTING, s.fitting, {0, {}, std::vector<int64_t>{s.b}}).ok());

    // Text that looks like SQL is stored as text.
    int64_t odd = add(Entity::FITTER, {0, {{"name", "x'); DROP TABLE riders; --"}}, {}});
    std::vector<Record> all;
    ASSERT_TRUE(store.list(Entity::FITTING, all, "rider_id", s.rider).ok());
    ASSERT_EQ(all.size(), 1u);
    ASSERT_TRUE(store.list(Entity::FITTING, all, "rider_id", s.rider + 100).ok());
    EXPECT_TRUE(all.empty());
    EXPECT_EQ(store.list(Entity::FITTING, all, "notes", 1).field, "notes");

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
    Stmt mode(raw, "PRAGMA journal_mode");
    ASSERT_EQ(mode.step(), SQLITE_ROW);
    EXPECT_EQ(mode.column_text(0), "wal");
}

TEST_F(StoreFixture, ValidationNamesTheField) {
    int64_t rider = add(Entity::RIDER, {0, {{"name", "Lisa"}}, {}});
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
    for (const auto &c : cases) {
        int64_t id = 0;
        StoreResult r = store.create(c.entity, c.record, id);
        EXPECT_EQ(r.kind, StoreResult::Kind::INVALID) << c.field;
        EXPECT_EQ(r.field, c.field) << r.text;
    }
    // Nothing of the refused ones was written; 2024 was a leap year.
    std::vector<Record> all;
    ASSERT_TRUE(store.list(Entity::FITTING, all).ok());
    EXPECT_TRUE(all.empty());
    add(Entity::FITTING, {0, {{"date", "2024-02-29"}, {"rider_id", rider}}, {}});
    StoreResult up = store.update(Entity::RIDER, rider, {0, {{"name", DbValue{}}}, {}});
    EXPECT_EQ(up.field, "name");
    EXPECT_EQ(text(Entity::RIDER, rider, "name"), "Lisa");
    EXPECT_EQ(store.update(Entity::RIDER, rider + 5, {0, {}, {}}).kind,
              StoreResult::Kind::NOT_FOUND);
}

TEST_F(StoreFixture, ForeignKeysKeepWhatIsNamed) {
    Set s = basic_set();
    using K = StoreResult::Kind;
    EXPECT_EQ(store.remove(Entity::RIDER, s.rider).kind, K::IN_USE);
    EXPECT_EQ(store.remove(Entity::SADDLE, s.a).kind, K::IN_USE);  // tried in the fitting
    EXPECT_EQ(store.remove(Entity::RIDER, 999).kind, K::NOT_FOUND);

    int64_t c = add(Entity::SADDLE, {0, {{"make", "C"}}, {}});
    // Linking with a saddle not yet tried adds it to the fitting.
    ASSERT_TRUE(store.link_recording({"ttyACM0-20261219T170000Z", s.fitting, c}).ok());
    Record f;
    ASSERT_TRUE(store.get(Entity::FITTING, s.fitting, f).ok());
    EXPECT_EQ(*f.saddles, (std::vector<int64_t>{s.a, s.b, c}));
    EXPECT_EQ(store.link_recording({"../etc", s.fitting, c}).field, "recording");
    EXPECT_EQ(store.link_recording({"r1", s.fitting, 999}).field, "saddle_id");
    EXPECT_EQ(store.link_recording({"r1", 999, c}).kind, K::NOT_FOUND);

    // A saddle with recordings in the fitting stays tried; the fitting with recordings stays.
    StoreResult drop = store.update(Entity::FITTING, s.fitting, {0, {}, std::vector<int64_t>{}});
    EXPECT_EQ(drop.kind, K::IN_USE);
    EXPECT_EQ(drop.field, "saddles");
    ASSERT_TRUE(store.get(Entity::FITTING, s.fitting, f).ok());
    EXPECT_EQ(f.saddles->size(), 3u);  // the refused change left all of it
    EXPECT_EQ(store.remove(Entity::FITTING, s.fitting).kind, K::IN_USE);

    // Linking again moves the recording.
    int64_t other = add(Entity::FITTING, {0, {{"date", "2026-12-20"}, {"rider_id", s.rider}}, {}});
    ASSERT_TRUE(store.link_recording({"ttyACM0-20261219T170000Z", other, s.a}).ok());
    std::vector<RecordingLink> links;
    ASSERT_TRUE(store.recordings_of(s.fitting, links).ok());
    EXPECT_TRUE(links.empty());
    RecordingLink l;
    ASSERT_TRUE(store.recording_link("ttyACM0-20261219T170000Z", l).ok());
    EXPECT_EQ(l.fitting, other);
    EXPECT_EQ(l.saddle, s.a);

    ASSERT_TRUE(store.remove(Entity::FITTING, s.fitting).ok());  // its saddles tried go with it
    EXPECT_TRUE(store.remove(Entity::SADDLE, s.b).ok());
    EXPECT_EQ(store.remove(Entity::FITTING, other).kind, K::IN_USE);
    EXPECT_EQ(store.unlink_recording(s.fitting, "ttyACM0-20261219T170000Z").kind, K::NOT_FOUND);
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
        ASSERT_TRUE(old.open(tmp.file("v1.db"), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, error));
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
    EXPECT_EQ(store.schema_version(), 2);
    Record f;
    ASSERT_TRUE(store.get(Entity::FITTING, 1, f).ok());
    EXPECT_EQ(f.values["date"], DbValue{"2026-12-01"});
    EXPECT_EQ(*f.saddles, std::vector<int64_t>{1});
    EXPECT_TRUE(store.link_recording({"ttyACM0-1", 1, 1}).ok());
    EXPECT_EQ(store.remove(Entity::FITTING, 1).kind, StoreResult::Kind::IN_USE);

    {
        Db newer;
        ASSERT_TRUE(
            newer.open(tmp.file("v9.db"), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, error));
        ASSERT_TRUE(newer.exec("PRAGMA user_version = 9", error));
    }
    FittingStore refused;
    EXPECT_FALSE(refused.open(tmp.file("v9.db"), error));
    EXPECT_NE(error.find("newer"), std::string::npos) << error;
    EXPECT_FALSE(refused.open(tmp.file("no/such/dir.db"), error));
}

TEST_F(StoreFixture, AFullDiskRefusesTheWriteAndKeepsTheRest) {
    Set s = basic_set();
    store.limit_pages(12);
    StoreResult r;
    int written = 0;
    for (int i = 0; i < 10000 && r.ok(); ++i) {
        int64_t id = 0;
        r = store.create(Entity::FITTER,
                         {0, {{"name", "F"}, {"notes", std::string(3000, 'n')}}, {}}, id);
        written += r.ok();
    }
    ASSERT_EQ(r.kind, StoreResult::Kind::FULL) << r.text;
    EXPECT_NE(r.text.find("disk is full"), std::string::npos);
    // What was acknowledged is there, the refused one is not, and the file is sound.
    std::vector<Record> fitters;
    ASSERT_TRUE(store.list(Entity::FITTER, fitters).ok());
    EXPECT_EQ(static_cast<int>(fitters.size()), written);
    EXPECT_EQ(text(Entity::RIDER, s.rider, "name"), "Lisa");
    EXPECT_TRUE(store.remove(Entity::FITTER, fitters.back().id).ok());  // room again
    Db raw;
    std::string error;
    ASSERT_TRUE(raw.open(path, SQLITE_OPEN_READWRITE, error));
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
    ASSERT_TRUE(backup_database(path, tmp.file("copy2.db"), error)) << error;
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
        EXPECT_EQ(r.values["name"], DbValue{copy == std::string("copy.db") ? "Lisa" : "Lisa M."});
    }
}

}  // namespace
