// The fitting records through Api::handle on a board of fake mats and a store on a temporary
// folder: each collection's requests, bad input with the field named, conflicts, a fitting's
// recordings, and the records switched off.
#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>

#include "api.h"
#include "files.h"
#include "fitting_api.h"
#include "fitting_export.h"
#include "json_view.h"
#include "record_file.h"
#include "rider_data.h"

namespace {

using namespace matd;

// Stands in for the way to a mat's padstream and refuses each line. Api needs a MatControl to be
// built, but these tests send nothing to a mat.
struct NoControl : MatControl {
    bool send_line(const std::string &, std::string_view, std::string &why) override {
        // The comma expression stores the reason first and then returns false.
        return why = "no padstream", false;
    }
};

// Knows one recording, "ttyACM0-20261219T170000Z", of 60 s; ttyACM0 writes it while
// running_at is set.
struct OneRecording : Recordings {
    // Declared before path, whose initializer uses it; members are initialized in the order of
    // their declaration.
    const std::string id = "ttyACM0-20261219T170000Z";
    // Seconds recorded so far. While it is empty the recording counts as finished, so a test moves
    // between the two states by setting or resetting this one member.
    std::optional<double> running_at;
    RecordingSummary summary;
    RecordingResult start_recording(Mat &, const std::string &, const std::string &) override {
        return {};
    }
    RecordingResult stop_recording(Mat &) override { return {}; }
    std::vector<RecordingInfo> list() override { return {}; }
    // Fills info for the one known id and leaves it untouched otherwise. The 60 s given here are
    // the limit the segment tests run into with a to_s of 61. The returned pointer refers to a
    // member, so it stays good as long as the fake lives.
    const RecordingSummary *find(const std::string &i, RecordingInfo &info) override {
        if (i != id) return nullptr;
        info.id = id;
        info.duration_s = 60;
        info.active = running_at.has_value();
        return &summary;
    }
    bool frames(const std::string &, uint64_t, uint64_t, FrameSlice &) override { return false; }
    std::string path = "/rec/" + id + ".csv";
    // An unknown id gives an empty path. The tests that need a real file point path into their
    // temporary folder first.
    std::string file(const std::string &i) override { return i == id ? path : ""; }
    std::optional<RunningRecording> running(const Mat &m) override {
        if (!running_at || m.info().name != "ttyACM0") return std::nullopt;
        return RunningRecording{id, *running_at};
    }
    // Tells an unknown id from one still being written, in that order. On success it touches no
    // file and just names where the recording would have gone, so a test that needs the moved file
    // has to create it.
    RecordingResult remove(const std::string &i) override {
        if (i != id) return {RecordingError::NOT_FOUND, "", {}};
        if (running_at) return {RecordingError::BEING_WRITTEN, "", {}};
        RecordingResult r;
        r.info.id = id;
        r.text = "deleted/" + id + ".csv";
        return r;
    }
};

// Every member of a .tar.gz by name; empty when it cannot be read whole.
std::map<std::string, std::string> read_archive(const std::string &path) {
    std::map<std::string, std::string> out;
    archive *a = archive_read_new();
    archive_read_support_filter_gzip(a);
    archive_read_support_format_tar(a);
    bool ok = archive_read_open_filename(a, path.c_str(), 65536) == ARCHIVE_OK;
    archive_entry *e;
    while (ok && archive_read_next_header(a, &e) == ARCHIVE_OK) {
        // The buffer takes the size from the member's header, and a read that returns fewer bytes
        // ends the loop as a failure.
        std::string data(static_cast<size_t>(archive_entry_size(e)), '\0');
        ok = archive_read_data(a, data.data(), data.size()) == static_cast<la_ssize_t>(data.size());
        out[archive_entry_pathname(e)] = data;
    }
    ok = ok && archive_read_free(a) == ARCHIVE_OK;
    // A partly read archive must not pass for a smaller whole one, so the members found so far are
    // thrown away.
    if (!ok) out.clear();
    return out;
}

// Used twice: the fixture configures the Api with it and call() sends it as the bearer token.
const std::string TOKEN = "0123456789abcdef";

// GoogleTest builds a new fixture for each test, so each starts with an empty database in its own
// folder. The order of the members matters: fittings takes pointers to store and recs, and api is
// given board, control and recs, so those have to be declared first.
struct FittingApiFixture : ::testing::Test {
    testsupport::TempDir tmp;
    Board board{10};
    NoControl control;
    OneRecording recs;
    FittingStore store;
    FittingApi fittings{&store, &recs};
    // The lambda fills an ApiConfig in place, because the member is initialized before SetUp runs.
    Api api{board, control, &recs, [] {
                ApiConfig c;
                c.token = TOKEN;
                c.version = "9.9.9";
                return c;
            }()};
    // The store is opened before the Api can reach it through fittings. A failed ASSERT here keeps
    // the test's body from running. The one mat has the name that OneRecording::running answers
    // for.
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(store.open(tmp.file("matd.db"), error)) << error;
        api.set_fittings(&fittings);
        board.add(MatInfo{"ttyACM0", "MT", 230400, true});
    }
    // Goes straight into Api::handle, with no socket between. The request carries the right token
    // and a fixed client address, which the audit lines have to repeat.
    ApiReply call(const std::string &method, const std::string &target,
                  const std::string &body = "") {
        return api.handle(
            ApiRequest{method, target, body, "Bearer " + TOKEN, "", "", "", "10.0.0.7", false});
    }
    // The id of what a POST made, checked to be a 201.
    int64_t made(const std::string &target, const json &body) {
        // EXPECT and not ASSERT, because ASSERT can be used just in functions that return nothing.
        // A reply without an id yields 0, which no record has.
        ApiReply r = call("POST", target, body.dump());
        EXPECT_EQ(r.status, 201u) << target << " " << r.body;
        return json::parse(r.body).value("id", int64_t{0});
    }
};

TEST_F(FittingApiFixture, ChangesLeaveAuditLinesWithoutTheRidersData) {
    std::vector<std::string> lines;
    api.set_audit([&](const std::string &l) { lines.push_back(l); });
    int64_t id = made("/api/riders", {{"name", "Lisa Berger"}, {"weight_kg", 62.5}});
    const std::string one = "/api/riders/" + std::to_string(id);
    // Of the five calls in this test, the GET and the PATCH of an unknown rider must leave no
    // audit line, which makes three lines for the create, the change and the delete.
    call("GET", one);
    ASSERT_EQ(call("PATCH", one, R"({"notes":"knee"})").status, 200u);
    call("PATCH", "/api/riders/999", R"({"notes":"x"})");  // no such rider: nothing changed
    ASSERT_EQ(call("DELETE", one).status, 200u);
    const std::string n = std::to_string(id);
    // The brackets hold the names of the fields that were sent, without their values. The loop
    // below checks that the name, the note and the token do not appear either.
    const std::string want[] = {"create riders/" + n + " (name, weight_kg)",
                                "change riders/" + n + " (notes)", "delete riders/" + n};
    ASSERT_EQ(lines.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_NE(lines[i].find(" control 10.0.0.7: " + want[i]), std::string::npos) << lines[i];
        EXPECT_EQ(lines[i].find("Lisa"), std::string::npos) << lines[i];
        EXPECT_EQ(lines[i].find("knee"), std::string::npos) << lines[i];
        EXPECT_EQ(lines[i].find(TOKEN), std::string::npos) << lines[i];
    }
}

TEST_F(FittingApiFixture, ARidersDataIsExportedAndErasedWhole) {
    // Works on the same store and recordings as the fitting API, so what is linked through the one
    // can be exported and erased through the other.
    RiderData riders{&store, &recs};
    api.set_rider_data(&riders);
    std::vector<std::string> lines;
    api.set_audit([&](const std::string &l) { lines.push_back(l); });
    int64_t rider = made("/api/riders", {{"name", "Lisa Berger"}, {"weight_kg", 62.5}});
    int64_t other = made("/api/riders", {{"name", "Max"}});
    int64_t horse = made("/api/horses", {{"name", "Kaltblut"}});
    int64_t saddle = made("/api/saddles", {{"make", "A"}});
    // The rider to be erased gets a fitting with a horse and a recording. The second rider's
    // fitting and the horse are there to show what has to survive.
    int64_t f =
        made("/api/fittings", {{"date", "2026-12-19"}, {"rider_id", rider}, {"horse_id", horse}});
    int64_t kept = made("/api/fittings", {{"date", "2026-12-19"}, {"rider_id", other}});
    const std::string fit = "/api/fittings/" + std::to_string(f);
    ASSERT_EQ(call("POST", fit + "/recordings",
                   json{{"recording", recs.id}, {"saddle_id", saddle}}.dump())
                  .status,
              200u);
    const std::string base = "/api/riders/" + std::to_string(rider);

    ApiReply out = call("GET", base + "/export");
    ASSERT_EQ(out.status, 200u) << out.body;
    json doc = json::parse(out.body);
    EXPECT_EQ(doc["rider"]["name"], "Lisa Berger");
    ASSERT_EQ(doc["fittings"].size(), 1u);  // Max's fitting is not Lisa's
    EXPECT_EQ(doc["fittings"][0]["fitting"]["id"], f);
    EXPECT_EQ(doc["fittings"][0]["horse"]["name"], "Kaltblut");
    EXPECT_EQ(doc["fittings"][0]["recordings"][0]["id"], recs.id);
    EXPECT_EQ(call("GET", "/api/riders/999/export").status, 404u);

    // The recording's file, once moved aside, is deleted for good.
    ASSERT_EQ(mkdir(tmp.file("deleted").c_str(), 0755), 0);
    // The fake's remove() answers "deleted/" plus the file name. With path in the temporary
    // folder, that name leads to the file written next, which plays the part of the recording
    // already moved aside.
    recs.path = tmp.file(recs.id + ".csv");
    ASSERT_TRUE(testsupport::write_file(tmp.file("deleted/" + recs.id + ".csv"), "x"));
    recs.running_at = 10.0;  // being written: nothing is erased
    // The refusal comes before anything is deleted: the rider can still be read afterwards.
    EXPECT_EQ(call("POST", base + "/erase").status, 409u);
    EXPECT_EQ(call("GET", base).status, 200u);
    recs.running_at.reset();
    ApiReply erased = call("POST", base + "/erase");
    ASSERT_EQ(erased.status, 200u) << erased.body;
    // The reply lists the erased recordings. Gone are the rider, the fitting, the recording's link
    // and its file; the other rider's fitting and the horse, which belongs to no single rider,
    // remain.
    EXPECT_EQ(json::parse(erased.body)["recordings"], json::array({recs.id}));
    EXPECT_EQ(call("GET", base).status, 404u);
    EXPECT_EQ(call("GET", fit).status, 404u);
    EXPECT_EQ(call("GET", "/api/recordings/" + recs.id + "/fitting").status, 404u);
    EXPECT_NE(access(tmp.file("deleted/" + recs.id + ".csv").c_str(), F_OK), 0);
    EXPECT_EQ(call("GET", "/api/fittings/" + std::to_string(kept)).status, 200u);
    EXPECT_EQ(call("GET", "/api/horses/" + std::to_string(horse)).status, 200u);
    // The creates above left lines too, so the last two are looked at. That the export comes right
    // before the erase also shows that the unknown rider's export and the refused erase left none.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines[lines.size() - 2].find("export rider " + std::to_string(rider)),
              std::string::npos);
    EXPECT_NE(
        lines.back().find("erase rider " + std::to_string(rider) + ": 1 fittings, 1 recordings"),
        std::string::npos)
        << lines.back();
}

// One life cycle run over four collections. The bodies use different fields, and whatever was sent
// has to come back unchanged.
TEST_F(FittingApiFixture, EachCollectionIsCreatedReadChangedAndDeleted) {
    const std::pair<const char *, json> bodies[] = {
        {"riders", {{"name", "Lisa"}, {"weight_kg", 62.5}}},
        {"horses", {{"name", "Kaltblut"}, {"breed", "Noriker"}}},
        {"saddles", {{"make", "A"}, {"model", "Dressur"}, {"size", "17"}, {"gullet", "30 cm"}}},
        {"fitters", {{"name", "Maria"}}},
    };
    for (const auto &[coll, body] : bodies) {
        const std::string base = std::string("/api/") + coll;
        int64_t id = made(base, body);
        const std::string one = base + "/" + std::to_string(id);
        json got = json::parse(call("GET", one).body);
        for (const auto &[k, v] : body.items())
            EXPECT_EQ(got[k], v) << coll << " " << k;
        // A field that was not sent is present as null, not left out.
        EXPECT_EQ(got["notes"], nullptr);
        // An id in the body is neither refused nor taken over: the record keeps the id from the
        // path, unlike an unknown field, which is an error.
        ApiReply patched = call("PATCH", one, R"({"notes":"neu","id":999})");
        EXPECT_EQ(patched.status, 200u) << patched.body;
        EXPECT_EQ(json::parse(patched.body)["notes"], "neu");
        EXPECT_EQ(json::parse(patched.body)["id"], id);
        // Index 0 is enough, since the new database holds one record of this collection.
        EXPECT_EQ(json::parse(call("GET", base).body)[coll][0]["notes"], "neu");
        EXPECT_EQ(call("DELETE", one).status, 200u);
        EXPECT_EQ(call("GET", one).status, 404u);
        EXPECT_EQ(call("DELETE", one).status, 404u);
        // An empty collection is an empty array and not null, so a client can loop over it without
        // a special case.
        EXPECT_EQ(json::parse(call("GET", base).body)[coll], json::array());
    }

    // An id that is no positive number names nothing.
    for (const char *target : {"/api/riders/abc", "/api/riders/-1", "/api/riders/0"})
        EXPECT_EQ(call("GET", target).status, 404u) << target;
}

TEST_F(FittingApiFixture, BadInputNamesTheField) {
    int64_t rider = made("/api/riders", {{"name", "Lisa"}});
    const std::string r = "/api/riders/" + std::to_string(rider);
    // One bad request per row, with the status and the field the reply must name. Faults of the
    // body as a whole, such as a list or broken JSON, name no field. The rows with rider_id 1
    // count on the rider made above having the first id of a fresh database.
    struct Case {
        const char *method;
        std::string target, body;
        unsigned status;
        const char *field;  // "": the reply names none
    } cases[] = {
        {"POST", "/api/riders", "[]", 400, ""},
        {"POST", "/api/riders", "{\"name\":", 400, ""},
        {"POST", "/api/riders", R"({"weight_kg":70})", 400, "name"},
        {"POST", "/api/riders", R"({"name":"L","weight_kg":"70"})", 400, "weight_kg"},
        {"POST", "/api/riders", R"({"name":"L","weight_kg":1000})", 400, "weight_kg"},
        {"POST", "/api/riders", R"({"name":"L","weight_kg":true})", 400, "weight_kg"},
        {"POST", "/api/riders", R"({"name":["L"]})", 400, "name"},
        {"POST", "/api/riders", R"({"name":"L","colour":"red"})", 400, "colour"},
        {"POST", "/api/riders", R"({"name":"L","saddles":[1]})", 400, "saddles"},
        {"PATCH", r, R"({"name":null})", 400, "name"},
        {"PATCH", r, R"({"name":"x\u0007"})", 400, "name"},
        {"POST", "/api/fittings", R"({"date":"2026-13-01","rider_id":1})", 400, "date"},
        {"POST", "/api/fittings", R"({"date":"2026-12-19","rider_id":99})", 400, "rider_id"},
        {"POST", "/api/fittings", R"({"date":"2026-12-19","rider_id":1,"saddles":[0]})", 400,
         "saddles"},
        {"POST", "/api/fittings", R"({"date":"2026-12-19","rider_id":1,"saddles":"1"})", 400,
         "saddles"},
        {"GET", "/api/fittings?rider_id=x", "", 400, "rider_id"},
        {"PATCH", "/api/riders/77", R"({"name":"L"})", 404, ""},
    };
    for (const auto &c : cases) {
        ApiReply rep = call(c.method, c.target, c.body);
        EXPECT_EQ(rep.status, c.status) << c.target << " " << c.body;
        // Refusals are JSON too, with a readable text under "error".
        json j = json::parse(rep.body);
        EXPECT_TRUE(j["error"].is_string()) << rep.body;
        // True when the row names a field. If it does not, the key has to be missing altogether,
        // not merely empty.
        if (*c.field)
            EXPECT_EQ(j["field"], c.field) << c.body;
        else
            EXPECT_FALSE(j.contains("field")) << rep.body;
    }
    EXPECT_EQ(json::parse(call("GET", r).body)["name"], "Lisa");  // no refused change landed
}

TEST_F(FittingApiFixture, FittingsTheirSaddlesAndRecordings) {
    int64_t rider = made("/api/riders", {{"name", "Lisa"}, {"weight_kg", 62}});
    int64_t other = made("/api/riders", {{"name", "Tom"}});
    int64_t a = made("/api/saddles", {{"make", "A"}});
    int64_t b = made("/api/saddles", {{"make", "B"}});
    // Starts with saddle a alone; b comes in later through a recording.
    int64_t f =
        made("/api/fittings", {{"date", "2026-12-19"}, {"rider_id", rider}, {"saddles", {a}}});
    made("/api/fittings", {{"date", "2026-12-20"}, {"rider_id", other}});
    const std::string fit = "/api/fittings/" + std::to_string(f);

    // The filter leaves out the second rider's fitting, so exactly one remains.
    json list = json::parse(call("GET", "/api/fittings?rider_id=" + std::to_string(rider)).body);
    ASSERT_EQ(list["fittings"].size(), 1u);
    EXPECT_EQ(list["fittings"][0]["saddles"], json::array({a}));
    EXPECT_EQ(list["fittings"][0]["horse_id"], nullptr);

    // The fitting refers to both the rider and saddle a, so neither can be deleted while it
    // exists.
    ApiReply in_use = call("DELETE", "/api/riders/" + std::to_string(rider));
    EXPECT_EQ(in_use.status, 409u);
    EXPECT_EQ(call("DELETE", "/api/saddles/" + std::to_string(a)).status, 409u);

    const std::string links = fit + "/recordings";
    // Links the recording with saddle b, which the fitting does not list yet.
    json body{{"recording", recs.id}, {"saddle_id", b}};
    ApiReply linked = call("POST", links, body.dump());
    ASSERT_EQ(linked.status, 200u) << linked.body;
    EXPECT_EQ(json::parse(linked.body)["recordings"],
              json::parse(R"([{"recording":")" + recs.id + R"(","fitting_id":)" +
                          std::to_string(f) + R"(,"saddle_id":)" + std::to_string(b) + "}]"));
    // Linking added b to the fitting's saddles, after a.
    EXPECT_EQ(json::parse(call("GET", fit).body)["saddles"], json::array({a, b}));
    EXPECT_EQ(
        json::parse(call("GET", "/api/recordings/" + recs.id + "/fitting").body)["fitting_id"], f);
    EXPECT_EQ(call("DELETE", fit).status, 409u);  // its recordings hold it
    // An empty list would remove b while a recording is still linked with it, so the change is
    // refused and the field named.
    ApiReply drop = call("PATCH", fit, R"({"saddles":[]})");
    EXPECT_EQ(drop.status, 409u);
    EXPECT_EQ(json::parse(drop.body)["field"], "saddles");

    // What is wrong in the body gives 400 and its field; an unknown fitting in the path gives 404
    // and none. The row with "../" is refused like any other unknown recording id.
    struct Case {
        std::string target;
        json body;
        unsigned status;
        const char *field;
    } bad[] = {
        {links, {{"recording", "ttyACM0-other"}, {"saddle_id", a}}, 400, "recording"},
        {links, {{"recording", "../../etc/passwd"}, {"saddle_id", a}}, 400, "recording"},
        {links, {{"saddle_id", a}}, 400, "recording"},
        {links, {{"recording", recs.id}}, 400, "saddle_id"},
        {links, {{"recording", recs.id}, {"saddle_id", 999}}, 400, "saddle_id"},
        {"/api/fittings/999/recordings", {{"recording", recs.id}, {"saddle_id", a}}, 404, ""},
    };
    for (const auto &c : bad) {
        ApiReply rep = call("POST", c.target, c.body.dump());
        EXPECT_EQ(rep.status, c.status) << c.body;
        // A missing "field" is read as an empty string here, so one comparison covers both kinds
        // of row.
        EXPECT_EQ(json::parse(rep.body).value("field", ""), c.field) << rep.body;
    }
    EXPECT_EQ(call("GET", "/api/fittings/999/recordings").status, 404u);
    EXPECT_EQ(call("GET", "/api/recordings/ttyACM0-other/fitting").status, 404u);

    // A recording that is not linked to this fitting cannot be unlinked from it.
    EXPECT_EQ(call("DELETE", links + "/ttyACM0-other").status, 404u);
    // Things come apart in this order: without its recording the fitting can be deleted, and
    // without the fitting saddle a can, which was refused with 409 above.
    EXPECT_EQ(call("DELETE", links + "/" + recs.id).status, 200u);
    EXPECT_EQ(json::parse(call("GET", links).body)["recordings"], json::array());
    EXPECT_EQ(call("DELETE", fit).status, 200u);
    EXPECT_EQ(call("DELETE", "/api/saddles/" + std::to_string(a)).status, 200u);
}

TEST_F(FittingApiFixture, AFullDiskAnswers507AndTheRecordsOff503) {
    made("/api/riders", {{"name", "Lisa"}});
    // Caps the database at a few pages, so that inserts soon fail as they would on a full disk.
    store.limit_pages(10);
    // Starts at 201 to enter the loop, which stops at the first other status. The names of 200
    // characters fill the pages quickly, and the bound of 10000 ends the test even if the cap has
    // no effect.
    unsigned status = 201;
    for (int i = 0; i < 10000 && status == 201; ++i)
        status = call("POST", "/api/fitters", json{{"name", std::string(200, 'f')}}.dump()).status;
    EXPECT_EQ(status, 507u);
    // Reading goes on working after a write was refused for lack of room.
    EXPECT_EQ(call("GET", "/api/riders/1").status, 200u);

    // An Api that was given no FittingApi answers 503. Its configuration holds no token, so the
    // request needs none.
    Api bare{board, control, nullptr, ApiConfig{}};
    ApiRequest req{"GET", "/api/riders", "", "", "", "", "", "", false};
    EXPECT_EQ(bare.handle(req).status, 503u);
    // Without a store, the text given here is the reason, and it has to reach the client in the
    // error.
    FittingApi off{nullptr, nullptr, "cannot open the database /x/matd.db"};
    bare.set_fittings(&off);
    ApiReply r = bare.handle(req);
    EXPECT_EQ(r.status, 503u);
    EXPECT_NE(json::parse(r.body)["error"].get<std::string>().find("/x/matd.db"),
              std::string::npos);
}

TEST_F(FittingApiFixture, SegmentsAreMarkedListedChangedAndDeleted) {
    const std::string segs = "/api/recordings/" + recs.id + "/segments";
    ApiReply made = call("POST", segs, R"({"label":"rising_trot","from_s":20.5,"to_s":40})");
    ASSERT_EQ(made.status, 201u) << made.body;
    json trot = json::parse(made.body);
    // Compares the whole object, so an added or missing key fails as well. The id is taken from
    // the reply, since its value is not fixed.
    EXPECT_EQ(trot, json({{"id", trot["id"]},
                          {"recording", recs.id},
                          {"label", "rising_trot"},
                          {"from_s", 20.5},
                          {"to_s", 40.0}}));
    // Made second but beginning first, so the list below shows order by from_s and not by
    // creation. It ends at 20.5, where the other begins; segments may touch.
    ASSERT_EQ(call("POST", segs, R"({"label":"walk","from_s":0,"to_s":20.5})").status, 201u);

    // The recording lasts 60 s, so a to_s of 61 is refused. In the PATCH row to_s is 10 and from_s
    // is not sent: it is checked against the stored 20.5. An unknown recording gives 404 even
    // though the body is incomplete too.
    struct Case {
        const char *method;
        std::string target, body;
        unsigned status;
        const char *field;
    } bad[] = {
        {"POST", segs, R"({"from_s":1,"to_s":2})", 400, "label"},
        {"POST", segs, R"({"label":"walk","from_s":1})", 400, "to_s"},
        {"POST", segs, R"({"label":7,"from_s":1,"to_s":2})", 400, "label"},
        {"POST", segs, R"({"label":"walk","from_s":"1","to_s":2})", 400, "from_s"},
        {"POST", segs, R"({"label":"walk","from_s":1,"to_s":61})", 400, "to_s"},
        {"POST", segs, R"({"label":"walk","from_s":3,"to_s":2})", 400, "to_s"},
        {"POST", segs, R"({"label":"walk\u001b[2J","from_s":1,"to_s":2})", 400, "label"},
        {"POST", segs, R"({"label":"walk","from_s":1,"to_s":2,"gait":"x"})", 400, "gait"},
        {"POST", segs, "[1]", 400, ""},
        {"POST", "/api/recordings/ttyACM0-other/segments", R"({"label":"w"})", 404, ""},
        {"PATCH", segs + "/" + trot["id"].dump(), R"({"to_s":10})", 400, "to_s"},
        {"PATCH", segs + "/999", R"({"label":"halt"})", 404, ""},
        {"DELETE", segs + "/abc", "", 404, ""},
    };
    for (const auto &c : bad) {
        ApiReply rep = call(c.method, c.target, c.body);
        EXPECT_EQ(rep.status, c.status) << c.target << " " << c.body;
        EXPECT_EQ(json::parse(rep.body).value("field", ""), c.field) << rep.body;
    }
    ApiReply changed = call("PATCH", segs + "/" + trot["id"].dump(), R"({"label":"canter"})");
    ASSERT_EQ(changed.status, 200u) << changed.body;
    // A PATCH of the label alone leaves the times as they were.
    EXPECT_EQ(json::parse(changed.body)["from_s"], 20.5);

    // The recording's answer carries them, by from_s, and its fitting (none yet).
    json one = json::parse(call("GET", "/api/recordings/" + recs.id).body);
    EXPECT_EQ(one["fitting_id"], nullptr);
    EXPECT_EQ(one["saddle_id"], nullptr);
    ASSERT_EQ(one["segments"].size(), 2u);
    EXPECT_EQ(one["segments"][0]["label"], "walk");
    EXPECT_EQ(one["segments"][1]["label"], "canter");
    // The recording's own answer and the segments request must agree, order included.
    EXPECT_EQ(json::parse(call("GET", segs).body)["segments"], one["segments"]);
    EXPECT_EQ(call("DELETE", segs + "/" + trot["id"].dump()).status, 200u);
    EXPECT_EQ(call("DELETE", segs + "/" + trot["id"].dump()).status, 404u);
    EXPECT_EQ(json::parse(call("GET", segs).body)["segments"].size(), 1u);
}

TEST_F(FittingApiFixture, ATapClosesTheOpenSegmentAndOpensTheNextInTheRunningRecording) {
    const std::string tap = "/api/mats/ttyACM0/segment";
    EXPECT_EQ(call("POST", tap, R"({"label":"walk"})").status, 409u);  // it records nothing
    // From here on the times of segments come from this value and not from the request.
    recs.running_at = 12.5;
    ApiReply first = call("POST", tap, R"({"label":"walk"})");
    ASSERT_EQ(first.status, 200u) << first.body;
    json j = json::parse(first.body);
    // Nothing was open before the first tap. The new segment has no end yet, which is shown as
    // null.
    EXPECT_EQ(j["closed"], nullptr);
    EXPECT_EQ(j["open"]["label"], "walk");
    EXPECT_EQ(j["open"]["from_s"], 12.5);
    EXPECT_EQ(j["open"]["to_s"], nullptr);
    EXPECT_EQ(j["open"]["recording"], recs.id);
    // A missing label is refused, while an explicit null, further down, means close without
    // opening. None of these bodies may touch the open segment: the walk still ends at 30.0 in the
    // final list.
    for (const char *body : {"{}", R"({"label":3})", R"({"label":""})", R"({"label":"w","x":1})"})
        EXPECT_EQ(call("POST", tap, body).status, 400u) << body;
    EXPECT_EQ(call("POST", "/api/mats/ttyACM9/segment", R"({"label":"walk"})").status, 404u);

    // One tap does both: it ends the walk at 30.0 and starts the trot at the same moment, so no
    // gap is left between them.
    recs.running_at = 30.0;
    ASSERT_EQ(call("POST", tap, R"({"label":"rising_trot"})").status, 200u);
    recs.running_at = 45.25;
    // Closes the trot at 45.25 and opens nothing, so two segments remain.
    j = json::parse(call("POST", tap, R"({"label":null})").body);
    EXPECT_EQ(j["closed"]["label"], "rising_trot");
    EXPECT_EQ(j["closed"]["from_s"], 30.0);
    EXPECT_EQ(j["closed"]["to_s"], 45.25);
    EXPECT_EQ(j["open"], nullptr);
    json all = json::parse(call("GET", "/api/recordings/" + recs.id + "/segments").body);
    ASSERT_EQ(all["segments"].size(), 2u);
    EXPECT_EQ(all["segments"][0]["to_s"], 30.0);

    // Deleting it waits until it is no longer written.
    EXPECT_EQ(call("DELETE", "/api/recordings/" + recs.id).status, 409u);
    recs.running_at.reset();
    // The file is moved and not destroyed; moved_to passes on the text that remove() returned.
    ApiReply del = call("DELETE", "/api/recordings/" + recs.id);
    ASSERT_EQ(del.status, 200u) << del.body;
    EXPECT_EQ(json::parse(del.body)["moved_to"], "deleted/" + recs.id + ".csv");
    EXPECT_EQ(call("DELETE", "/api/recordings/ttyACM0-other").status, 404u);
}

TEST_F(FittingApiFixture, AFittingIsExportedAsOneWholeArchive) {
    // A record file of 50 raw images 0.1 s apart, all the load on the front left cell.
    recs.path = tmp.file(recs.id + ".csv");
    {
        FILE *out = fopen(recs.path.c_str(), "w");
        ASSERT_NE(out, nullptr);
        matimage::RecordWriter w(out);
        matimage::RecordHeader h;
        // No calibration is set in the header, so the figures in the summary come out raw.
        h.start = "2026-12-19T17:00:00Z";
        w.set_header(h);
        matimage::Frame fr{};
        fr[0] = 500;
        for (uint64_t i = 0; i < 50; ++i)
            w.write_frame(i * 100000, fr, matimage::Layout::A);
        // Closing flushes the file, and its result shows whether everything was written; the bytes
        // are read back right after.
        ASSERT_EQ(fclose(out), 0);
    }
    const std::string record = testsupport::read_file(recs.path);
    ASSERT_EQ(mkdir(tmp.file("state").c_str(), 0755), 0);
    // A leftover with the export's name prefix. Setting the folder has to clear it away, so it is
    // put there beforehand.
    ASSERT_TRUE(testsupport::write_file(tmp.file("state/.export-left"), "half"));
    fittings.set_export_dir(tmp.file("state"));
    EXPECT_FALSE(testsupport::file_exists(tmp.file("state/.export-left")));  // a killed one's

    int64_t rider = made("/api/riders", {{"name", "Lisa"}, {"weight_kg", 62}});
    int64_t saddle = made("/api/saddles", {{"make", "A"}, {"weight_kg", 11.5}});
    int64_t f =
        made("/api/fittings", {{"date", "2026-12-19"}, {"rider_id", rider}, {"saddles", {saddle}}});
    const std::string fit = "/api/fittings/" + std::to_string(f);
    ASSERT_EQ(call("POST", fit + "/recordings",
                   json{{"recording", recs.id}, {"saddle_id", saddle}}.dump())
                  .status,
              200u);
    // The comma in the label forces a quoted field in the CSV. The end at 20 s lies past the last
    // image at 4.9 s but is accepted, because the fake gives the recording 60 s.
    ASSERT_EQ(call("POST", "/api/recordings/" + recs.id + "/segments",
                   R"({"label":"walk, long rein","from_s":1,"to_s":20})")
                  .status,
              201u);

    ApiReply r = call("GET", fit + "/export");
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(r.content_type, "application/gzip");
    EXPECT_TRUE(r.file_temporary);
    // The reply names a file in the export folder instead of carrying the bytes. It still exists
    // when handle returns, so the test can read it and has to remove it itself later.
    ASSERT_EQ(r.file.rfind(tmp.file("state/.export-"), 0), 0u) << r.file;
    auto members = read_archive(r.file);
    const std::string top = "fitting-" + std::to_string(f) + "/";
    // Three members: the record file, fitting.json and summary.csv, under one top folder named
    // after the fitting.
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(members[top + "recordings/" + recs.id + ".csv"], record);  // as it is
    json doc = json::parse(members[top + "fitting.json"]);
    EXPECT_EQ(doc["rider"]["name"], "Lisa");
    EXPECT_EQ(doc["horse"], nullptr);
    EXPECT_EQ(doc["saddles"][0]["weight_kg"], 11.5);
    ASSERT_EQ(doc["recordings"].size(), 1u);
    EXPECT_EQ(doc["recordings"][0]["saddle_id"], saddle);
    EXPECT_EQ(doc["recordings"][0]["segments"][0]["label"], "walk, long rein");
    EXPECT_EQ(doc["recordings"][0]["file"], "recordings/" + recs.id + ".csv");
    // The images are counted from the file, whose 50 images are fewer than the 60 s reported by
    // the fake would suggest.
    EXPECT_EQ(doc["recordings"][0]["analysis"]["images"], 50);
    // The segment from 1 s: the images from 1.0 to 4.9 s.
    EXPECT_EQ(doc["recordings"][0]["segments"][0]["analysis"]["images"], 40);
    // One row per stretch (the whole, the segment) and region; the figures in the header's unit.
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(members[top + "summary.csv"]);
    for (std::string line; std::getline(lines, line);) {
        // Lines end in a carriage return and a newline. getline takes the newline, so the carriage
        // return is checked and removed here.
        ASSERT_EQ(line.back(), '\r');
        line.pop_back();
        rows.push_back({});
        // Running while at equals the size as well makes an empty last field count: in "a," the
        // second pass begins at 2, the end of the line.
        for (size_t at = 0; at <= line.size();) {
            bool quoted = at < line.size() && line[at] == '"';
            // For a quoted field this finds the closing quote, and adding 1 gives the comma after
            // it. In "walk, long rein" the inner comma is passed over, because no quote stands
            // before it. When nothing is found, npos + 1 wraps to 0, which the next line treats as
            // the end of the line.
            size_t end = quoted ? line.find("\",", at + 1) + 1 : line.find(',', at);
            if (end == std::string::npos || end == 0) end = line.size();
            std::string f = line.substr(at, end - at);
            rows.back().push_back(quoted ? f.substr(1, f.size() - 2) : f);
            at = end + 1;
        }
    }
    // The header, then nine regions for the whole recording in rows 1 to 9 and nine for the
    // segment from row 10 on.
    ASSERT_EQ(rows.size(), 1u + 2 * 9);
    EXPECT_EQ(rows[0][11], "mean pressure (raw)");
    EXPECT_EQ(rows[1][3], "whole recording");
    EXPECT_EQ(rows[1][6], "front left");
    // The load sits in one front left cell, so that region has a share of 100 and the next one 0.
    EXPECT_EQ(rows[1][10], "100");  // the share
    EXPECT_EQ(rows[1][11], "500");
    EXPECT_EQ(rows[2][10], "0");
    EXPECT_EQ(rows[10][3], "walk, long rein");
    EXPECT_EQ(rows[10][4], "1");
    // An equal number of columns in each row shows that the comma in the label did not split its
    // field.
    for (const auto &r : rows)
        EXPECT_EQ(r.size(), rows[0].size());

    // Beyond the bound nothing is built; while a recording is written it waits.
    ArchiveResult big = write_archive(tmp.file("state"), {{"x", std::string(2000, 'x'), ""}}, 1000);
    // 2000 equal bytes would compress to far below the bound of 1000, so the refusal shows that it
    // is not the compressed size that counts.
    EXPECT_EQ(big.kind, ArchiveResult::Kind::TOO_BIG);
    // This member takes its content from a file that does not exist, which is a failure and not a
    // question of size.
    EXPECT_EQ(write_archive(tmp.file("state"), {{"x", "", tmp.file("none")}}).kind,
              ArchiveResult::Kind::FAILED);
    recs.running_at = 3;
    EXPECT_EQ(call("GET", fit + "/export").status, 409u);
    EXPECT_EQ(call("GET", "/api/fittings/999/export").status, 404u);
    // The refused ones left nothing behind.
    ASSERT_EQ(unlink(r.file.c_str()), 0);
    DIR *d = opendir(tmp.file("state").c_str());
    ASSERT_NE(d, nullptr);
    std::vector<std::string> left;
    // Skips "." and ".." but counts names that begin with ".e", because the unfinished exports to
    // look for are hidden files themselves.
    for (dirent *de; (de = readdir(d)) != nullptr;)
        if (de->d_name[0] != '.' || de->d_name[1] == 'e') left.push_back(de->d_name);
    closedir(d);
    // left[0] is evaluated just when the check fails, so an empty list is never indexed.
    EXPECT_TRUE(left.empty()) << left[0];
}

}  // namespace
