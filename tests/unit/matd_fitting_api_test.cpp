// The fitting records through Api::handle on a board of fake mats and a store on a temporary
// folder: each collection's requests, bad input with the field named, conflicts, a fitting's
// recordings, and the records switched off.
#include <gtest/gtest.h>

#include <string>

#include "api.h"
#include "files.h"
#include "fitting_api.h"
#include "json_view.h"

namespace {

using namespace matd;

struct NoControl : MatControl {
    bool send_line(const std::string &, std::string_view, std::string &why) override {
        return why = "no padstream", false;
    }
};

// Knows one recording, "ttyACM0-20261219T170000Z".
struct OneRecording : Recordings {
    const std::string id = "ttyACM0-20261219T170000Z";
    RecordingResult start_recording(Mat &, const std::string &, const std::string &) override {
        return {};
    }
    RecordingResult stop_recording(Mat &) override { return {}; }
    std::vector<RecordingInfo> list() override { return {}; }
    const RecordingSummary *find(const std::string &, RecordingInfo &) override { return nullptr; }
    bool frames(const std::string &, uint64_t, uint64_t, FrameSlice &) override { return false; }
    std::string file(const std::string &i) override { return i == id ? "/rec/" + i + ".csv" : ""; }
};

const std::string TOKEN = "0123456789abcdef";

struct FittingApiFixture : ::testing::Test {
    testsupport::TempDir tmp;
    Board board{10};
    NoControl control;
    OneRecording recs;
    FittingStore store;
    FittingApi fittings{&store, &recs};
    Api api{board, control, &recs, [] {
                ApiConfig c;
                c.token = TOKEN;
                c.version = "9.9.9";
                return c;
            }()};
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(store.open(tmp.file("matd.db"), error)) << error;
        api.set_fittings(&fittings);
    }
    ApiReply call(const std::string &method, const std::string &target,
                  const std::string &body = "") {
        return api.handle(
            ApiRequest{method, target, body, "Bearer " + TOKEN, "", "", "", "10.0.0.7", false});
    }
    // The id of what a POST made, checked to be a 201.
    int64_t made(const std::string &target, const json &body) {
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
    call("GET", one);
    ASSERT_EQ(call("PATCH", one, R"({"notes":"knee"})").status, 200u);
    call("PATCH", "/api/riders/999", R"({"notes":"x"})");  // no such rider: nothing changed
    ASSERT_EQ(call("DELETE", one).status, 200u);
    const std::string n = std::to_string(id);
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
        EXPECT_EQ(got["notes"], nullptr);
        ApiReply patched = call("PATCH", one, R"({"notes":"neu","id":999})");
        EXPECT_EQ(patched.status, 200u) << patched.body;
        EXPECT_EQ(json::parse(patched.body)["notes"], "neu");
        EXPECT_EQ(json::parse(patched.body)["id"], id);
        EXPECT_EQ(json::parse(call("GET", base).body)[coll][0]["notes"], "neu");
        EXPECT_EQ(call("DELETE", one).status, 200u);
        EXPECT_EQ(call("GET", one).status, 404u);
        EXPECT_EQ(call("DELETE", one).status, 404u);
        EXPECT_EQ(json::parse(call("GET", base).body)[coll], json::array());
    }

    // An id that is no positive number names nothing.
    for (const char *target : {"/api/riders/abc", "/api/riders/-1", "/api/riders/0"})
        EXPECT_EQ(call("GET", target).status, 404u) << target;
}

TEST_F(FittingApiFixture, BadInputNamesTheField) {
    int64_t rider = made("/api/riders", {{"name", "Lisa"}});
    const std::string r = "/api/riders/" + std::to_string(rider);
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
        json j = json::parse(rep.body);
        EXPECT_TRUE(j["error"].is_string()) << rep.body;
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
    int64_t f =
        made("/api/fittings", {{"date", "2026-12-19"}, {"rider_id", rider}, {"saddles", {a}}});
    made("/api/fittings", {{"date", "2026-12-20"}, {"rider_id", other}});
    const std::string fit = "/api/fittings/" + std::to_string(f);

    json list = json::parse(call("GET", "/api/fittings?rider_id=" + std::to_string(rider)).body);
    ASSERT_EQ(list["fittings"].size(), 1u);
    EXPECT_EQ(list["fittings"][0]["saddles"], json::array({a}));
    EXPECT_EQ(list["fittings"][0]["horse_id"], nullptr);

    ApiReply in_use = call("DELETE", "/api/riders/" + std::to_string(rider));
    EXPECT_EQ(in_use.status, 409u);
    EXPECT_EQ(call("DELETE", "/api/saddles/" + std::to_string(a)).status, 409u);

    const std::string links = fit + "/recordings";
    json body{{"recording", recs.id}, {"saddle_id", b}};
    ApiReply linked = call("POST", links, body.dump());
    ASSERT_EQ(linked.status, 200u) << linked.body;
    EXPECT_EQ(json::parse(linked.body)["recordings"],
              json::parse(R"([{"recording":")" + recs.id + R"(","fitting_id":)" +
                          std::to_string(f) + R"(,"saddle_id":)" + std::to_string(b) + "}]"));
    EXPECT_EQ(json::parse(call("GET", fit).body)["saddles"], json::array({a, b}));
    EXPECT_EQ(
        json::parse(call("GET", "/api/recordings/" + recs.id + "/fitting").body)["fitting_id"], f);
    EXPECT_EQ(call("DELETE", fit).status, 409u);  // its recordings hold it
    ApiReply drop = call("PATCH", fit, R"({"saddles":[]})");
    EXPECT_EQ(drop.status, 409u);
    EXPECT_EQ(json::parse(drop.body)["field"], "saddles");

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
        EXPECT_EQ(json::parse(rep.body).value("field", ""), c.field) << rep.body;
    }
    EXPECT_EQ(call("GET", "/api/fittings/999/recordings").status, 404u);
    EXPECT_EQ(call("GET", "/api/recordings/ttyACM0-other/fitting").status, 404u);

    EXPECT_EQ(call("DELETE", links + "/ttyACM0-other").status, 404u);
    EXPECT_EQ(call("DELETE", links + "/" + recs.id).status, 200u);
    EXPECT_EQ(json::parse(call("GET", links).body)["recordings"], json::array());
    EXPECT_EQ(call("DELETE", fit).status, 200u);
    EXPECT_EQ(call("DELETE", "/api/saddles/" + std::to_string(a)).status, 200u);
}

TEST_F(FittingApiFixture, AFullDiskAnswers507AndTheRecordsOff503) {
    made("/api/riders", {{"name", "Lisa"}});
    store.limit_pages(10);
    unsigned status = 201;
    for (int i = 0; i < 10000 && status == 201; ++i)
        status = call("POST", "/api/fitters", json{{"name", std::string(200, 'f')}}.dump()).status;
    EXPECT_EQ(status, 507u);
    EXPECT_EQ(call("GET", "/api/riders/1").status, 200u);

    Api bare{board, control, nullptr, ApiConfig{}};
    ApiRequest req{"GET", "/api/riders", "", "", "", "", "", "", false};
    EXPECT_EQ(bare.handle(req).status, 503u);
    FittingApi off{nullptr, nullptr, "cannot open the database /x/matd.db"};
    bare.set_fittings(&off);
    ApiReply r = bare.handle(req);
    EXPECT_EQ(r.status, 503u);
    EXPECT_NE(json::parse(r.body)["error"].get<std::string>().find("/x/matd.db"),
              std::string::npos);
}

}  // namespace
