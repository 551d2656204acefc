// The API's requests against a board of fake mats: the route table, the token, bad bodies, and
// the replies made from the recordings' domain results.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api.h"
#include "json_view.h"

namespace {

using namespace matd;

// Calls Api::handle directly, with no socket between: a test builds an ApiRequest and checks the
// status, headers and JSON body of the reply. The Api objects of the fixtures share one Board with
// a single mat, a control fake that logs the lines it accepts, and a recordings fake that answers
// with whatever result the test stored in it beforehand. RightsFixture adds an Api that knows both
// tokens and takes its clock, random bytes and audit sink from the test. State outlives a request,
// so the order of steps within a test matters: sessions, counted wrong tokens and a running tare
// all carry over to later calls.
struct FakeControl : MatControl {
    std::vector<std::string> sent;
    bool accept = true;
    bool send_line(const std::string &mat, std::string_view line, std::string &why) override {
        // The comma expression fills why first and then yields false, so a refused line gives its
        // reason and is not logged in sent.
        if (!accept) return why = "no padstream is reading this mat", false;
        sent.push_back(mat + ": " + std::string(line));
        return true;
    }
};

// One result serves for everything: next is what a start or stop returns, whichever was asked, and
// its info is the sole entry that list, find, frames and file know. A test therefore sets
// next.info.id before it asks for that recording; other ids are not found.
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
    // The pointer refers to the fake's own summary, so it stays valid as long as the fake does.
    // info is written only when the id matches.
    const RecordingSummary *find(const std::string &id, RecordingInfo &info) override {
        if (id != next.info.id) return nullptr;
        info = next.info;
        return &summary;
    }
    bool frames(const std::string &id, uint64_t from, uint64_t count, FrameSlice &out) override {
        if (id != next.info.id) return false;
        out.from = from;
        out.total = 1;
        // The one frame is number 0, at 40000 us. Numbers count from 0 on this side, so a request
        // with from=1 arrives here as 0, while a slice that starts later or asks for no frames is
        // empty though total still says 1.
        if (from == 0 && count > 0) out.frames.push_back(RecordedFrame{0, 40000, {}});
        return true;
    }
    std::string file(const std::string &id) override {
        // An empty path is how an unknown id is reported; the API has to turn it into a 404.
        return id == next.info.id ? "/rec/" + id + ".csv" : "";
    }
};

// Both the token the Api is configured with and the one call() sends, so the two cannot drift
// apart.
const std::string TOKEN = "0123456789abcdef";

ApiConfig config(const std::string &token, RecordMode mode = RecordMode::ON_REQUEST,
                 const std::string &viewer = "", bool tls = false) {
    ApiConfig c;
    c.token = token;
    c.record_mode = mode;
    c.version = "9.9.9";
    c.viewer_token = viewer;
    c.tls = tls;
    if (tls) c.tls_fingerprint = "AB:CD";
    return c;
}

// Members are built in the order they are declared, so board, control and recs have to stand
// before the Api objects that are handed them. gtest makes a new fixture for each test, so nothing
// carries over from one test to another.
struct ApiFixture : ::testing::Test {
    Board board{10};
    FakeControl control;
    FakeRecordings recs;
    Api api{board, control, &recs, config(TOKEN)};
    // No token and no recordings: the null pointer stands for a board that was given no place to
    // record to.
    Api bare{board, control, nullptr, config("", RecordMode::ALWAYS)};
    void SetUp() override { board.add(MatInfo{"ttyACM0", "MT", 230400, true}); }
    // Sends the control token unless token is false, and sets no peer. Tests that depend on the
    // address or on another token use RightsFixture's as() instead.
    ApiReply call(Api &a, const std::string &method, const std::string &target,
                  const std::string &body = "", bool token = true) {
        ApiRequest r;
        r.method = method;
        r.target = target;
        r.body = body;
        if (token) r.authorization = "Bearer " + TOKEN;
        return a.handle(r);
    }
    // Gives an empty string when there is no Allow header, so the table rows with "" also check
    // that replies other than 405 carry no list of methods.
    static std::string allow(const ApiReply &r) {
        for (const auto &[k, v] : r.headers)
            if (k == "Allow") return v;
        return "";
    }
};

// The token is checked before the path is looked up: /api/nothing gives 401 without it and 404
// with it. /api/info and the web files are reachable without a token, so there a wrong method
// gives 405 at once. A 405 has to list the methods that the path does take.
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
        // Holds for /index.html too: errors outside /api have the same JSON form.
        if (r.status != 200) {
            EXPECT_TRUE(json::parse(r.body).contains("error")) << c.target;
        }
    }
    // Asked without the token on purpose, since a client reads token_required here before it has
    // one.
    auto info = json::parse(call(api, "GET", "/api/info", "", false).body);
    EXPECT_EQ(info["version"], "9.9.9");
    EXPECT_EQ(info["token_required"], true);
    EXPECT_EQ(json::parse(call(bare, "GET", "/api/info").body)["record_mode"], "always");
    EXPECT_EQ(json::parse(call(api, "GET", "/api/mats").body)["mats"][0]["name"], "ttyACM0");
    // handle only describes the stream in its reply. The query after=7 sets replay and puts 7 in
    // after_seq, and the stream member tells one mat's stream from that of all mats.
    ApiReply stream = call(api, "GET", "/api/mats/ttyACM0/stream?after=7");
    EXPECT_EQ(stream.stream, ApiReply::Stream::MAT);
    EXPECT_TRUE(stream.replay);
    EXPECT_EQ(stream.after_seq, 7u);
    EXPECT_EQ(call(api, "GET", "/api/stream").stream, ApiReply::Stream::MATS);
}

// All bad bodies go first, so that one look at control.sent shows that none of them got through.
// They cover wrong JSON types, broken JSON, a line break inside a command, and frame counts on
// both sides of the range: -1 and 10001.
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
    // Built with dump() so that the body is valid JSON and the length of the line is the one
    // ground left for the 400.
    std::string long_line(400, 'x');
    EXPECT_EQ(
        call(api, "POST", "/api/mats/ttyACM0/command", json{{"line", long_line}}.dump()).status,
        400u);
    EXPECT_TRUE(control.sent.empty());

    // The answer is 202, not 200: send_line reports only that the line was taken, and what the mat
    // says to it comes later. On this board no mat has sent anything, so seq is 0.
    ApiReply ok = call(api, "POST", "/api/mats/ttyACM0/command", R"({"line":"version"})");
    EXPECT_EQ(ok.status, 202u);
    EXPECT_EQ(json::parse(ok.body)["seq"], 0);
    EXPECT_EQ(control.sent, std::vector<std::string>{"ttyACM0: version"});
    // From here the fake refuses, and its reason has to reach the client word for word as the
    // error of the 409.
    control.accept = false;
    ApiReply refused = call(api, "POST", "/api/mats/ttyACM0/command", R"({"line":"version"})");
    EXPECT_EQ(refused.status, 409u);
    EXPECT_EQ(json::parse(refused.body)["error"], "no padstream is reading this mat");

    // The test feeds the board no images, so a tare over 5 of them cannot finish and stays at
    // "collecting". The reply and the board's own mat must agree on that.
    ApiReply tare = call(api, "POST", "/api/mats/ttyACM0/tare", R"({"frames":5})");
    EXPECT_EQ(tare.status, 200u);
    EXPECT_EQ(json::parse(tare.body)["tare"]["state"], "collecting");
    EXPECT_STREQ(board.find("ttyACM0")->tare_state(), "collecting");
}

// Goes from no recordings at all, through each error, to a success. recs.next must be set before
// the call it is meant for, as the fake hands it back unchanged.
TEST_F(ApiFixture, RecordingResultsBecomeReplies) {
    const std::string rec = "/api/mats/ttyACM0/recording";
    // Without recordings, starting one is a conflict, the list is empty rather than an error, and
    // a single id is not found.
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
    // The error code picks the status and the text passes through unchanged. A state that forbids
    // the action gives 409, while a failure to write gives 507.
    for (const auto &c : cases) {
        recs.next = RecordingResult{c.error, c.text, {}};
        ApiReply r = call(api, "POST", rec, R"({"action":"start","name":"n","note":"o"})");
        EXPECT_EQ(r.status, c.status) << c.text;
        EXPECT_EQ(json::parse(r.body)["error"], c.text);
    }
    // Name and note must arrive in this order: "n" is the name and "o" the note.
    EXPECT_EQ(recs.asked.back(), "start ttyACM0 n o");

    // A fresh result clears the CANNOT_WRITE left by the last round of the loop; otherwise the
    // next call would fail with 507.
    recs.next = RecordingResult{};
    recs.next.info.id = "ttyACM0-1";
    recs.next.info.mat = "ttyACM0";
    recs.next.info.active = true;
    // The request is a stop, yet the fake returns info still marked active. The reply must
    // therefore follow the domain result and not the action asked for: active is true and end is
    // null.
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
    // The fake gave the frame empty braces, yet a full image of 448 values goes out, 28 rows of
    // 16.
    EXPECT_EQ(frames["frames"][0]["values"].size(), 448u);
    // from=0 has to be refused and not converted: taking 1 from an unsigned 0 would wrap round to
    // a huge start number.
    for (const char *q : {"?count=501", "?from=x", "?count=-1", "?from=0"})
        EXPECT_EQ(call(api, "GET", std::string("/api/recordings/ttyACM0-1/frames") + q).status,
                  400u)
            << q;
    // The reply names the file by its path instead of carrying its contents in the body.
    ApiReply file = call(api, "GET", "/api/recordings/ttyACM0-1/file");
    EXPECT_EQ(file.file, "/rec/ttyACM0-1.csv");
    EXPECT_EQ(call(api, "GET", "/api/recordings/nope/file").status, 404u);
}

// A board with both tokens, on a fake clock, its audit lines collected.
struct RightsFixture : ApiFixture {
    // Has to stand before two, whose initialiser reads it.
    const std::string VIEWER = "viewer-token-0123456789";
    Api two{board, control, &recs, config(TOKEN, RecordMode::ON_REQUEST, VIEWER)};
    // Microseconds. It moves only when a test changes it, so waits and expiry take no real time.
    int64_t now = 0;
    unsigned char next_random = 0;
    std::vector<std::string> audit;
    void SetUp() override {
        ApiFixture::SetUp();
        two.set_clock([this] { return now; });
        two.set_audit([this](const std::string &l) { audit.push_back(l); });
        // Fills the whole buffer with one repeated byte and then raises that byte, so session keys
        // can be foretold and still differ from one sign-in to the next. The byte wraps after 256
        // calls, after which keys would repeat.
        two.set_random([this](unsigned char *b, size_t n) {
            for (size_t i = 0; i < n; ++i)
                b[i] = next_random;
            ++next_random;
            return true;
        });
    }
    // Sends auth just as given, so it must include the "Bearer " prefix, or be empty for a client
    // without a token. peer is the address by which wrong tokens are counted; calls that leave it
    // out share one count.
    ApiReply as(const std::string &auth, const std::string &method, const std::string &target,
                const std::string &body = "", const std::string &cookie = "",
                const std::string &peer = "10.0.0.9") {
        ApiRequest r;
        r.method = method;
        r.target = target;
        r.body = body;
        r.authorization = auth;
        r.cookie = cookie;
        r.peer = peer;
        return two.handle(r);
    }
    static std::string header(const ApiReply &r, const std::string &name) {
        for (const auto &[k, v] : r.headers)
            if (k == name) return v;
        return "";
    }
};

// Tries each endpoint with no token, with the viewer's and with the control token. Only 401 and
// 403 are judged, because the ids mostly do not exist and "{}" is often a bad body, so a 404 or
// 400 past the rights check is fine. For DELETE /api/riders/1 that means 401, then 403, then
// anything but those two. A new endpoint needs a row here.
TEST_F(RightsFixture, EveryEndpointAsksForItsRight) {
    enum Need { OPEN, VIEW, CONTROL };
    struct Case {
        std::string method, target;
        Need need;
    } cases[] = {
        // POST /api/login, open too, answers a wrong token with 401: the sign-in test's.
        {"GET", "/api/info", OPEN},
        {"POST", "/api/logout", OPEN},
        {"GET", "/api/logo", OPEN},
        {"GET", "/api/colormaps", VIEW},
        {"GET", "/api/mats", VIEW},
        {"GET", "/api/stream", VIEW},
        {"GET", "/api/mats/ttyACM0", VIEW},
        {"GET", "/api/mats/ttyACM0/image", VIEW},
        {"GET", "/api/mats/ttyACM0/stream", VIEW},
        {"GET", "/api/mats/ttyACM0/replies", VIEW},
        {"POST", "/api/mats/ttyACM0/command", CONTROL},
        {"POST", "/api/mats/ttyACM0/tare", CONTROL},
        {"POST", "/api/mats/ttyACM0/recording", CONTROL},
        {"GET", "/api/recordings", VIEW},
        {"GET", "/api/recordings/r1", VIEW},
        {"GET", "/api/recordings/r1/frames", VIEW},
        {"GET", "/api/recordings/r1/file", VIEW},
        {"GET", "/api/compare", VIEW},
        {"GET", "/api/recordings/r1/fitting", VIEW},
        {"GET", "/api/fittings/1/recordings", VIEW},
        {"POST", "/api/fittings/1/recordings", CONTROL},
        {"DELETE", "/api/fittings/1/recordings/r1", CONTROL},
        {"GET", "/api/boards", VIEW},
        {"POST", "/api/mats/ttyACM0/probe", CONTROL},
        {"POST", "/api/mats/ttyACM0/segment", CONTROL},
        {"GET", "/api/recordings/r1/analysis", VIEW},
        {"GET", "/api/recordings/r1/segments", VIEW},
        {"POST", "/api/recordings/r1/segments", CONTROL},
        {"PATCH", "/api/recordings/r1/segments/1", CONTROL},
        {"DELETE", "/api/recordings/r1/segments/1", CONTROL},
        {"DELETE", "/api/recordings/r1", CONTROL},
        {"GET", "/api/fittings/1/export", VIEW},
        // A rider's personal data as a whole: the data controller's, the control token's.
        {"GET", "/api/riders/1/export", CONTROL},
        {"POST", "/api/riders/1/erase", CONTROL},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    // The five collections follow one pattern, so each adds the same five rows: reading the list
    // or item 1 needs VIEW, changing either needs CONTROL.
    for (const char *coll : {"riders", "horses", "saddles", "fitters", "fittings"}) {
        const std::string list = std::string("/api/") + coll, one = list + "/1";
        all.push_back({"GET", list, VIEW});
        all.push_back({"POST", list, CONTROL});
        all.push_back({"GET", one, VIEW});
        all.push_back({"PATCH", one, CONTROL});
        all.push_back({"DELETE", one, CONTROL});
    }
    for (const Case &c : all) {
        std::string what = c.method + " " + c.target;
        unsigned none = as("", c.method, c.target, "{}").status;
        ApiReply viewer = as("Bearer " + VIEWER, c.method, c.target, "{}");
        unsigned control_status = as("Bearer " + TOKEN, c.method, c.target, "{}").status;
        // Compares two booleans, so it works both ways: an open endpoint that answers 401 fails
        // just like a closed one that does not. All requests come from one peer, so a wait imposed
        // for missing tokens would also show here, as 429 in place of 401.
        EXPECT_EQ(none == 401, c.need != OPEN) << what << ": " << none;
        EXPECT_EQ(viewer.status == 403, c.need == CONTROL) << what << ": " << viewer.status;
        if (viewer.status == 403) {
            EXPECT_EQ(json::parse(viewer.body)["error"],
                      "this needs the control token: the viewer token only looks");
        }
        EXPECT_NE(viewer.status, 401u) << what;
        EXPECT_NE(control_status, 401u) << what;
        EXPECT_NE(control_status, 403u) << what;
    }
    EXPECT_TRUE(control.sent.empty());  // no viewer's command went through
    // What the web view reads to show or hide control.
    EXPECT_EQ(json::parse(as("Bearer " + VIEWER, "GET", "/api/info").body)["right"], "viewer");
    EXPECT_EQ(json::parse(as("Bearer " + TOKEN, "GET", "/api/info").body)["right"], "control");
    EXPECT_EQ(json::parse(as("", "GET", "/api/info").body)["right"], "none");
    // Where no token is configured there is nothing to sign in with, so a client that sends none
    // already has control.
    EXPECT_EQ(json::parse(call(bare, "GET", "/api/info", "", false).body)["right"], "control");
}

// Two sessions are open side by side, the viewer's and the control token's. One is ended by
// signing out and the other by the clock, to show that neither affects the other.
TEST_F(RightsFixture, SignInOpensASessionThatExpiresAndSignsOut) {
    ApiReply in = as("", "POST", "/api/login", json{{"token", VIEWER}}.dump());
    ASSERT_EQ(in.status, 200u) << in.body;
    EXPECT_EQ(json::parse(in.body)["right"], "viewer");
    std::string cookie = header(in, "Set-Cookie");
    // A random key, not the token; HttpOnly, SameSite=Strict, an expiry; Secure only under TLS.
    EXPECT_EQ(cookie,
              "matd_token=00000000000000000000000000000000; Path=/; Max-Age=43200; "
              "HttpOnly; SameSite=Strict");
    // A browser sends back only name=value, the part before the first semicolon.
    std::string pair = cookie.substr(0, cookie.find(';'));
    EXPECT_EQ(as("", "GET", "/api/mats", "", pair).status, 200u);
    // The session keeps the right of the token that opened it: the viewer's may look but not tare,
    // while the same request passes with ctl_pair below.
    EXPECT_EQ(as("", "POST", "/api/mats/ttyACM0/tare", R"({"frames":1})", pair).status, 403u);

    ApiReply ctl = as("", "POST", "/api/login", json{{"token", TOKEN}}.dump());
    std::string ctl_pair = header(ctl, "Set-Cookie").substr(0, header(ctl, "Set-Cookie").find(';'));
    EXPECT_NE(ctl_pair, pair);
    EXPECT_EQ(as("", "POST", "/api/mats/ttyACM0/tare", R"({"frames":1})", ctl_pair).status, 200u);

    // Another cookie stands in front, so matd_token has to be found by name and not by its place
    // in the header.
    ApiReply out = as("", "POST", "/api/logout", "", "a=1; " + ctl_pair);
    EXPECT_EQ(out.status, 200u);
    // Max-Age=0 makes the browser drop the cookie. That alone would not end the session for
    // someone who kept a copy, hence the next check.
    EXPECT_NE(header(out, "Set-Cookie").find("Max-Age=0"), std::string::npos);
    EXPECT_EQ(as("", "GET", "/api/mats", "", ctl_pair).status, 401u);  // ended on the board
    EXPECT_EQ(as("", "GET", "/api/mats", "", pair).status, 200u);      // the other lives on
    // The session was opened at 0, so this is exactly its lifetime, and at that instant it no
    // longer counts.
    now = Sessions::LIFETIME_S * 1000000;
    EXPECT_EQ(as("", "GET", "/api/mats", "", pair).status, 401u);  // expired

    // This Api gets no fake random source, so its key cannot be foretold and the cookie is only
    // searched for the attribute.
    Api secure{board, control, &recs, config(TOKEN, RecordMode::ON_REQUEST, "", true)};
    ApiRequest r;
    r.method = "POST";
    r.target = "/api/login";
    r.body = json{{"token", TOKEN}}.dump();
    EXPECT_NE(header(secure.handle(r), "Set-Cookie").find("; Secure"), std::string::npos);
    // The fingerprint is told to a client on the board itself only.
    r.method = "GET";
    r.target = "/api/info";
    EXPECT_FALSE(json::parse(secure.handle(r).body).contains("tls_fingerprint"));
    // The same request again with this one flag changed, so nothing else can account for the
    // fingerprint appearing.
    r.peer_loopback = true;
    EXPECT_EQ(json::parse(secure.handle(r).body)["tls_fingerprint"], "AB:CD");
}

// The clock moves only by the waits that matd itself asks for, so the time passed at the end is
// the least that 20 wrong guesses can cost.
TEST_F(RightsFixture, WrongTokensFromOnePeerWaitLonger) {
    // A client that signs in with wrong tokens again the moment matd lets it.
    const std::string wrong = json{{"token", "wrong-token-0123456789"}}.dump();
    int64_t start = now;
    // A try counts only when the token was really judged, with a 401; a 429 moves the clock and
    // goes round again. The loop ends only if each Retry-After is above 0.
    for (int tries = 0; tries < 20;) {
        ApiReply r = as("", "POST", "/api/login", wrong);
        if (r.status == 429) {
            std::string after = header(r, "Retry-After");
            ASSERT_FALSE(after.empty());
            // Retry-After is in seconds and the clock in microseconds, so an answer of 3 moves it
            // by 3000000.
            now += std::stoll(after) * 1000000;
            continue;
        }
        ASSERT_EQ(r.status, 401u);
        ++tries;
    }
    EXPECT_GT(now - start, int64_t{60} * 1000000);
    // Bearer tokens count alike and wait alike; another address is not held up.
    EXPECT_EQ(as("Bearer " + TOKEN, "GET", "/api/mats").status, 429u);
    EXPECT_EQ(as("Bearer " + TOKEN, "GET", "/api/mats", "", "", "10.0.0.10").status, 200u);
    // Five wrong tokens from a new address are answered at once. The sixth request then waits
    // although its token is right.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(as("Bearer x", "GET", "/api/mats", "", "", "10.0.0.11").status, 401u);
    EXPECT_EQ(as("Bearer " + TOKEN, "GET", "/api/mats", "", "", "10.0.0.11").status, 429u);
}

TEST_F(RightsFixture, ControlActionsLeaveAuditLines) {
    ASSERT_EQ(
        as("Bearer " + TOKEN, "POST", "/api/mats/ttyACM0/command", R"({"line":"version"})").status,
        202u);
    ASSERT_EQ(as("Bearer " + TOKEN, "POST", "/api/mats/ttyACM0/tare", R"({"frames":5})").status,
              200u);
    // The audit line names the recording by the id in this result, not by the name in the request.
    recs.next = RecordingResult{};
    recs.next.info.id = "ttyACM0-20261219T190000Z";
    ASSERT_EQ(as("Bearer " + TOKEN, "POST", "/api/mats/ttyACM0/recording",
                 R"({"action":"start","name":"Lisa"})")
                  .status,
              200u);
    // Refused or failed actions change nothing and leave no line.
    as("Bearer " + VIEWER, "POST", "/api/mats/ttyACM0/tare", R"({"frames":5})");
    as("Bearer " + TOKEN, "POST", "/api/mats/ttyACM0/tare", R"({"frames":-5})");
    // Must be an ASSERT, because the loop below reads audit[0] to audit[2].
    ASSERT_EQ(audit.size(), 3u);
    const char *what[] = {": ttyACM0: command \"version\"", ": ttyACM0: tare over 5 images",
                          ": ttyACM0: recording start ttyACM0-20261219T190000Z"};
    for (size_t i = 0; i < 3; ++i) {
        // "2026-12-19T19:00:00Z control 10.0.0.9: ..."
        EXPECT_EQ(audit[i].substr(21, 19), "control 10.0.0.9: t") << audit[i];
        // The first colon followed by a space is the one after the address, since the colons
        // within the time have digits after them.
        EXPECT_EQ(audit[i].substr(audit[i].find(": ")), what[i]) << audit[i];
        // The log may be read by people who do not hold the token, so no line may contain it.
        EXPECT_EQ(audit[i].find(TOKEN), std::string::npos);
    }
}

}  // namespace
