// The API's requests against a board of fake mats: the route table, the token, bad bodies, and
// the replies made from the recordings' domain results.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api.h"
#include "json_view.h"

namespace {

using namespace matd;

struct FakeControl : MatControl {
    std::vector<std::string> sent;
    bool accept = true;
    bool send_line(const std::string &mat, std::string_view line, std::string &why) override {
        if (!accept) return why = "no padstream is reading this mat", false;
        sent.push_back(mat + ": " + std::string(line));
        return true;
    }
};

struct FakeRecordings : Recordings {
    RecordingResult next;
    RecordingSummary summary;
    std::vector<std::string> asked;
    RecordingResult start_recording(Mat &m, const std::string &name,
                                    const std::string &note) override {
        asked.push_back("start " + m.info().name + " " + name + " " + note);
        return next;
    }
    RecordingResult stop_recording(Mat &m) override {
        asked.push_back("stop " + m.info().name);
        return next;
    }
    std::vector<RecordingInfo> list() override { return {next.info}; }
    const RecordingSummary *find(const std::string &id, RecordingInfo &info) override {
        if (id != next.info.id) return nullptr;
        info = next.info;
        return &summary;
    }
    bool frames(const std::string &id, uint64_t from, uint64_t count, FrameSlice &out) override {
        if (id != next.info.id) return false;
        out.from = from;
        out.total = 1;
        if (from == 0 && count > 0) out.frames.push_back(RecordedFrame{0, 40000, {}});
        return true;
    }
    std::string file(const std::string &id) override {
        return id == next.info.id ? "/rec/" + id + ".csv" : "";
    }
};

const std::string TOKEN = "0123456789abcdef";

struct ApiFixture : ::testing::Test {
    Board board{10};
    FakeControl control;
    FakeRecordings recs;
    Api api{board, control, &recs, ApiConfig{TOKEN, "", RecordMode::ON_REQUEST, "9.9.9"}};
    Api bare{board, control, nullptr, ApiConfig{"", "", RecordMode::ALWAYS, "9.9.9"}};
    void SetUp() override { board.add(MatInfo{"ttyACM0", "MT", 230400, true}); }
    ApiReply call(Api &a, const std::string &method, const std::string &target,
                  const std::string &body = "", bool token = true) {
        ApiRequest r;
        r.method = method;
        r.target = target;
        r.body = body;
        if (token) r.authorization = "Bearer " + TOKEN;
        return a.handle(r);
    }
    static std::string allow(const ApiReply &r) {
        for (const auto &[k, v] : r.headers)
            if (k == "Allow") return v;
        return "";
    }
};

TEST_F(ApiFixture, RoutesMethodsAndTheToken) {
    struct Case {
        const char *method, *target;
        bool token;
        unsigned status;
        const char *allow;
    } cases[] = {
        {"GET", "/api/info", false, 200, ""},
        {"POST", "/api/info", false, 405, "GET"},
        {"GET", "/api/mats", false, 401, ""},
        {"GET", "/api/nothing", false, 401, ""},  // nothing is told without the token
        {"GET", "/api/mats", true, 200, ""},
        {"DELETE", "/api/mats", true, 405, "GET"},
        {"GET", "/api/mats/ttyACM0", true, 200, ""},
        {"GET", "/api/mats/ttyACM9", true, 404, ""},
        {"GET", "/api/mats/ttyACM0/image", true, 404, ""},  // no image yet
        {"GET", "/api/mats/ttyACM0/command", true, 405, "POST"},
        {"GET", "/api/mats/ttyACM0/nothing", true, 404, ""},
        {"GET", "/api/mats//image", true, 404, ""},
        {"GET", "/api/nothing", true, 404, ""},
        {"GET", "/api", true, 404, ""},
        {"POST", "/api/recordings/r1/frames", true, 405, "GET"},
        {"GET", "/api/riders", false, 401, ""},
        {"PUT", "/api/riders", true, 405, "GET, POST"},
        {"PUT", "/api/fittings/1", true, 405, "GET, PATCH, DELETE"},
        {"GET", "/api/saddles/1/x", true, 404, ""},
        {"PATCH", "/api/fittings/1/recordings", true, 405, "GET, POST"},
        {"GET", "/api/fittings/1/recordings/r1", true, 405, "DELETE"},
        {"POST", "/api/recordings/r1/fitting", true, 405, "GET"},
        {"PUT", "/index.html", false, 405, "GET, HEAD"},
        {"GET", "/index.html", false, 404, ""},  // no web folder
    };
    for (const auto &c : cases) {
        ApiReply r = call(api, c.method, c.target, "", c.token);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
        EXPECT_EQ(allow(r), c.allow) << c.method << " " << c.target;
        if (r.status != 200) {
            EXPECT_TRUE(json::parse(r.body).contains("error")) << c.target;
        }
    }
    auto info = json::parse(call(api, "GET", "/api/info", "", false).body);
    EXPECT_EQ(info["version"], "9.9.9");
    EXPECT_EQ(info["token_required"], true);
    EXPECT_EQ(json::parse(call(bare, "GET", "/api/info").body)["record_mode"], "always");
    EXPECT_EQ(json::parse(call(api, "GET", "/api/mats").body)["mats"][0]["name"], "ttyACM0");
    ApiReply stream = call(api, "GET", "/api/mats/ttyACM0/stream?after=7");
    EXPECT_EQ(stream.stream, ApiReply::Stream::MAT);
    EXPECT_TRUE(stream.replay);
    EXPECT_EQ(stream.after_seq, 7u);
    EXPECT_EQ(call(api, "GET", "/api/stream").stream, ApiReply::Stream::MATS);
}

TEST_F(ApiFixture, CommandsAndTareCheckTheirBodies) {
    struct Case {
        const char *target, *body;
        unsigned status;
    } cases[] = {
        {"/api/mats/ttyACM0/command", "[1,2]", 400},
        {"/api/mats/ttyACM0/command", "{\"line\":42}", 400},
        {"/api/mats/ttyACM0/command", "{\"line\":\"run\\nquit\"}", 400},
        {"/api/mats/ttyACM0/command", "{\"line\":\"version\"", 400},
        {"/api/mats/ttyACM0/tare", "{\"frames\":-1}", 400},
        {"/api/mats/ttyACM0/tare", "{\"frames\":10001}", 400},
        {"/api/mats/ttyACM0/tare", "{\"frames\":\"5\"}", 400},
        {"/api/mats/ttyACM0/recording", "{\"action\":\"pause\"}", 400},
    };
    for (const auto &c : cases)
        EXPECT_EQ(call(api, "POST", c.target, c.body).status, c.status) << c.body;
    std::string long_line(400, 'x');
    EXPECT_EQ(
        call(api, "POST", "/api/mats/ttyACM0/command", json{{"line", long_line}}.dump()).status,
        400u);
    EXPECT_TRUE(control.sent.empty());

    ApiReply ok = call(api, "POST", "/api/mats/ttyACM0/command", R"({"line":"version"})");
    EXPECT_EQ(ok.status, 202u);
    EXPECT_EQ(json::parse(ok.body)["seq"], 0);
    EXPECT_EQ(control.sent, std::vector<std::string>{"ttyACM0: version"});
    control.accept = false;
    ApiReply refused = call(api, "POST", "/api/mats/ttyACM0/command", R"({"line":"version"})");
    EXPECT_EQ(refused.status, 409u);
    EXPECT_EQ(json::parse(refused.body)["error"], "no padstream is reading this mat");

    ApiReply tare = call(api, "POST", "/api/mats/ttyACM0/tare", R"({"frames":5})");
    EXPECT_EQ(tare.status, 200u);
    EXPECT_EQ(json::parse(tare.body)["tare"]["state"], "collecting");
    EXPECT_STREQ(board.find("ttyACM0")->tare_state(), "collecting");
}

TEST_F(ApiFixture, RecordingResultsBecomeReplies) {
    const std::string rec = "/api/mats/ttyACM0/recording";
    EXPECT_EQ(call(bare, "POST", rec, R"({"action":"start"})").status, 409u);  // no --record-dir
    EXPECT_EQ(json::parse(call(bare, "GET", "/api/recordings").body)["recordings"], json::array());
    EXPECT_EQ(call(bare, "GET", "/api/recordings/r1").status, 404u);

    struct Case {
        RecordingError error;
        unsigned status;
        const char *text;
    } cases[] = {
        {RecordingError::ALREADY_RECORDING, 409, "already recording"},
        {RecordingError::NOT_STREAMING, 409, "the mat is not streaming"},
        {RecordingError::NOT_RECORDING, 409, "not recording"},
        {RecordingError::CANNOT_WRITE, 507, "cannot create /rec/x: No space left on device"},
    };
    for (const auto &c : cases) {
        recs.next = RecordingResult{c.error, c.text, {}};
        ApiReply r = call(api, "POST", rec, R"({"action":"start","name":"n","note":"o"})");
        EXPECT_EQ(r.status, c.status) << c.text;
        EXPECT_EQ(json::parse(r.body)["error"], c.text);
    }
    EXPECT_EQ(recs.asked.back(), "start ttyACM0 n o");

    recs.next = RecordingResult{};
    recs.next.info.id = "ttyACM0-1";
    recs.next.info.mat = "ttyACM0";
    recs.next.info.active = true;
    ApiReply started = call(api, "POST", rec, R"({"action":"stop"})");
    EXPECT_EQ(started.status, 200u);
    EXPECT_EQ(recs.asked.back(), "stop ttyACM0");
    auto j = json::parse(started.body);
    EXPECT_EQ(j["id"], "ttyACM0-1");
    EXPECT_EQ(j["end"], nullptr);
    EXPECT_EQ(j["active"], true);

    EXPECT_EQ(json::parse(call(api, "GET", "/api/recordings").body)["recordings"][0]["id"],
              "ttyACM0-1");
    EXPECT_EQ(call(api, "GET", "/api/recordings/ttyACM0-2").status, 404u);
    EXPECT_EQ(call(api, "GET", "/api/recordings/ttyACM0-1").status, 200u);
    // from and index count from 1.
    auto frames = json::parse(call(api, "GET", "/api/recordings/ttyACM0-1/frames?from=1").body);
    EXPECT_EQ(frames["total"], 1);
    ASSERT_EQ(frames["frames"].size(), 1u);
    EXPECT_EQ(frames["frames"][0]["index"], 1);
    EXPECT_EQ(frames["frames"][0]["time_us"], 40000);
    EXPECT_EQ(frames["frames"][0]["values"].size(), 448u);
    for (const char *q : {"?count=501", "?from=x", "?count=-1", "?from=0"})
        EXPECT_EQ(call(api, "GET", std::string("/api/recordings/ttyACM0-1/frames") + q).status,
                  400u)
            << q;
    ApiReply file = call(api, "GET", "/api/recordings/ttyACM0-1/file");
    EXPECT_EQ(file.file, "/rec/ttyACM0-1.csv");
    EXPECT_EQ(call(api, "GET", "/api/recordings/nope/file").status, 404u);
}

}  // namespace
