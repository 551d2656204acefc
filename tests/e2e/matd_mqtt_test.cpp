// matd on a real broker (Debian's mosquitto, started here on a free loopback port with its own
// users and ACL): what a board publishes, its last will, commands back under the ACL, a broker
// that goes away and comes back, and TLS.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include "eventually.h"
#include "matd_harness.h"
#include "mqtt_broker.h"
#include "portscout_harness.h"

namespace {

using matdtest::http;
using matdtest::json;
using matdtest::Matd;
using matdtest::streaming;
using mqtttest::Broker;
using mqtttest::Message;
using mqtttest::Tap;
using pstest::Mat;
using testsupport::TempDir;

// Ends in the name board_opts gives as --board, so the two have to change together.
const std::string BASE = "mattools/v1/stable1";

// More options come after the defaults, where a later one wins: {"--board", "stable2"} replaces
// stable1.
std::vector<std::string> board_opts(const Broker &b, std::vector<std::string> more = {}) {
    std::vector<std::string> o{
        "--mqtt", b.url(), "--mqtt-password-file", b.password_file("board"), "--board", "stable1"};
    o.insert(o.end(), more.begin(), more.end());
    return o;
}

json payload(const Message &m) {
    return json::parse(m.payload, nullptr, false);
}

// The payload must be a JSON object, since value() throws on anything else; a missing state counts
// as "". The pointer is kept, not the text, so state must outlive the predicate, as a literal
// does.
auto state_is(const char *state) {
    return [state](const Message &m) { return payload(m).value("state", "") == state; };
}

// early subscribes before matd starts and sees the board come up; late subscribes afterwards, so
// the status it is handed first must have been kept by the broker. The rest is then read from
// late: the mat's state, three seconds of images and metrics, and the will.
TEST(MatdMqtt, BoardPublishesRetainedStateMetricsAndEveryImageAndLeavesItsWill) {
    PRIVATE_DEV_OR_SKIP(dev);
    Broker b;
    TempDir tmp;
    Mat m("ttyACM0", {"--baud", "230400", "--images", tmp.file("sent.txt")});
    Tap early(b, "viewer", "early");
    ASSERT_TRUE(early.connected(10));
    early.subscribe("mattools/v1/#");
    Matd matd(board_opts(b, {"--mqtt-images", "1"}));
    ASSERT_TRUE(early.wait(BASE + "/mats/ttyACM0/state", state_is("streaming"), 90)) << matd.log();
    json info = http(matd.port(), "GET", "/api/info").j()["mqtt"];
    EXPECT_EQ(info["state"], "connected");
    EXPECT_EQ(info["board"], "stable1");

    // A client that comes later finds the board and its mat retained.
    Tap late(b, "viewer", "late");
    ASSERT_TRUE(late.connected(10));
    late.subscribe("mattools/v1/#");
    auto online = late.wait(BASE + "/status", state_is("online"), 10);
    ASSERT_TRUE(online) << b.log();
    // The broker sets this flag on what it hands out from its store to a new subscription, not on
    // a message passed on live, so it shows the status was published as retained.
    EXPECT_TRUE(online->retained);
    EXPECT_TRUE(payload(*online)["since"].is_string());
    auto st = late.wait(
        BASE + "/mats/ttyACM0/state", [](const Message &) { return true; }, 10);
    ASSERT_TRUE(st);
    EXPECT_EQ(payload(*st)["state"], "streaming");
    EXPECT_TRUE(st->retained);
    EXPECT_EQ(payload(*st)["type"], "MT_SAT_1");
    EXPECT_EQ(payload(*st)["unit"], "raw");

    // Every image, value for value as matsim sent them.
    ASSERT_TRUE(late.wait(
                    BASE + "/mats/ttyACM0/image", [](const Message &) { return false; }, 3) ==
                std::nullopt);
    std::vector<Message> imgs = late.messages(BASE + "/mats/ttyACM0/image");
    ASSERT_GE(imgs.size(), 20u);
    std::vector<std::vector<int>> got;
    uint64_t last_seq = 0;
    for (const Message &im : imgs) {
        json j = payload(im);
        // The first image is compared with itself, as any number may start the run; after that
        // each must be one up. With 41 first, the next has to be 42.
        ASSERT_EQ(j["seq"].get<uint64_t>(), last_seq ? last_seq + 1 : j["seq"].get<uint64_t>());
        last_seq = j["seq"];
        got.push_back(matdtest::image_values(j));
    }
    EXPECT_TRUE(matdtest::consecutive_in(got, tmp.file("sent.txt")));

    // Metrics at no more than the set rate (5 a second), each of a newer image.
    std::vector<Message> mets = late.messages(BASE + "/mats/ttyACM0/metrics");
    ASSERT_GE(mets.size(), 3u);
    double span = mets.back().at_s - mets.front().at_s;
    // n messages span n - 1 intervals, so 16 of them over 3 s give 15 against a limit of 17. The 2
    // extra allow for messages that arrive bunched.
    EXPECT_LE(static_cast<double>(mets.size() - 1), 5 * span + 2) << mets.size() << " in " << span;
    EXPECT_LT(mets.size(), imgs.size());
    // Strictly rising seq numbers rule out metrics sent twice for one image; gaps are fine.
    for (size_t i = 1; i < mets.size(); ++i)
        EXPECT_GT(payload(mets[i])["seq"].get<uint64_t>(),
                  payload(mets[i - 1])["seq"].get<uint64_t>());
    EXPECT_TRUE(payload(mets.back())["metrics"].contains("contact_cells"));

    // Killed: the broker sends the will, and keeps it as the board's status.
    matd.proc().signal(SIGKILL);
    auto off = late.wait(BASE + "/status", state_is("offline"), 30);
    ASSERT_TRUE(off) << b.log();
    // late got the will live, which does not show that it was kept; only a subscription made
    // afterwards does.
    Tap later(b, "viewer", "later");
    ASSERT_TRUE(later.connected(10));
    later.subscribe(BASE + "/status");
    auto kept = later.wait(
        BASE + "/status", [](const Message &) { return true; }, 10);
    ASSERT_TRUE(kept);
    EXPECT_EQ(payload(*kept)["state"], "offline");
    EXPECT_TRUE(kept->retained);
}

// The operator and the viewer publish to the same topic, and matd is started with --mqtt-commands,
// so the broker's ACL alone tells them apart.
TEST(MatdMqtt, CommandsComeOnlyFromClientsTheAclAllows) {
    PRIVATE_DEV_OR_SKIP(dev);
    Broker b;
    TempDir tmp;
    Mat m("ttyACM0", {"--baud", "230400", "--commands-log", tmp.file("cmds.txt")});
    ASSERT_EQ(mkdir(tmp.file("rec").c_str(), 0755), 0);
    Matd matd(board_opts(b, {"--mqtt-commands", "--record-dir", tmp.file("rec")}));
    ASSERT_TRUE(streaming(matd.wait_mat("ttyACM0", streaming, 90))) << matd.log();
    Tap op(b, "operator", "op");
    Tap viewer(b, "viewer", "viewer");
    ASSERT_TRUE(op.connected(10));
    ASSERT_TRUE(viewer.connected(10));
    op.subscribe(BASE + "/#");
    ASSERT_TRUE(op.wait(BASE + "/status", state_is("online"), 20)) << matd.log();

    // The viewer may not: the broker refuses its command, it never reaches the mat.
    viewer.publish(BASE + "/command", R"({"id":"v1","mat":"ttyACM0","line":"bogus"})");
    // The publisher need not be told of the refusal, so the broker's log is the evidence. Waiting
    // for it here also settles the order: the viewer's line has been dealt with before the
    // operator's goes out.
    ASSERT_TRUE(testsupport::eventually(
        [&] { return b.log().find("Denied PUBLISH from viewer") != std::string::npos; }, 20))
        << b.log();
    op.publish(BASE + "/command", R"({"id":"c1","mat":"ttyACM0","line":"version"})");
    auto reply = op.wait(
        BASE + "/command/reply", [](const Message &m) { return payload(m)["id"] == "c1"; }, 20);
    ASSERT_TRUE(reply) << matd.log();
    EXPECT_EQ(payload(*reply)["status"], 202);
    // Compared whole, so the viewer's "bogus" would show up here as an extra line.
    EXPECT_TRUE(testsupport::eventually(
        [&] { return testsupport::read_file(tmp.file("cmds.txt")) == "version\n"; }, 20))
        << testsupport::read_file(tmp.file("cmds.txt"));
    // padstream's answer comes back on the mat's console topic.
    EXPECT_TRUE(op.wait(
        BASE + "/mats/ttyACM0/console",
        [](const Message &m) { return payload(m)["text"] == "# matsim 1.0"; }, 20));

    // Tare and the API's own checks, answered as the API answers.
    struct Case {
        const char *cmd;
        unsigned status;
    };
    // In turn: a valid tare, a frame count out of range, an unknown mat, a stop with no recording
    // running, an unknown record verb, a command with no action, and text that is no JSON.
    for (const Case &c : {Case{R"({"id":"t","mat":"ttyACM0","tare":5})", 200},
                          Case{R"({"id":"t","mat":"ttyACM0","tare":-1})", 400},
                          Case{R"({"id":"t","mat":"nosuch","line":"version"})", 404},
                          Case{R"({"id":"t","mat":"ttyACM0","record":"stop"})", 409},
                          Case{R"({"id":"t","mat":"ttyACM0","record":"pause"})", 400},
                          Case{R"({"id":"t","mat":"ttyACM0"})", 400}, Case{R"(not json)", 400}}) {
        // The cases share the id "t" and the predicate takes any reply, so one left from the case
        // before would be mistaken for this one's.
        op.clear();
        op.publish(BASE + "/command", c.cmd);
        auto r = op.wait(
            BASE + "/command/reply", [](const Message &) { return true; }, 20);
        ASSERT_TRUE(r) << c.cmd;
        EXPECT_EQ(payload(*r)["status"], c.status) << c.cmd << " -> " << r->payload;
    }
    // The tare of the first case is checked here, after six refused commands that must not undo
    // it.
    EXPECT_TRUE(testsupport::eventually(
        [&] { return http(matd.port(), "GET", "/api/mats/ttyACM0").j()["tare"]["state"] == "on"; },
        20));

    // A recording started and stopped over the broker: its events, with what it holds.
    op.publish(BASE + "/command", R"({"id":"r1","mat":"ttyACM0","record":"start","name":"Lisa"})");
    auto started = op.wait(
        BASE + "/recordings", [](const Message &m) { return payload(m)["event"] == "started"; },
        20);
    ASSERT_TRUE(started) << matd.log();
    std::string id = payload(*started)["id"];
    EXPECT_EQ(payload(*started)["mat"], "ttyACM0");
    // Ten images first, so that the size and duration checked below cannot be zero for want of
    // data.
    ASSERT_TRUE(testsupport::eventually(
        [&] {
            return http(matd.port(), "GET", "/api/recordings").j()["recordings"][0]["images"] >= 10;
        },
        30));
    op.publish(BASE + "/command", R"({"id":"r2","mat":"ttyACM0","record":"stop"})");
    auto finished = op.wait(
        BASE + "/recordings", [](const Message &m) { return payload(m)["event"] == "finished"; },
        20);
    ASSERT_TRUE(finished);
    json f = payload(*finished);
    EXPECT_EQ(f["id"], id);
    // Only one recording was made, since the earlier stop was refused, so entry 0 is the one the
    // event describes; event and list must agree on its figures.
    json listed = http(matd.port(), "GET", "/api/recordings").j()["recordings"][0];
    EXPECT_EQ(f["size_bytes"], listed["size_bytes"]);
    EXPECT_GT(f["size_bytes"].get<uint64_t>(), 0u);
    EXPECT_GT(f["duration_s"].get<double>(), 0);
    EXPECT_EQ(f["images"], listed["images"]);
}

// Neither matd nor the mat is restarted; only the broker is stopped and started under them, and
// the link state is followed through matd's own API.
TEST(MatdMqtt, ABrokerThatGoesAwayNeverStopsTheMatsAndGetsTheStateBack) {
    PRIVATE_DEV_OR_SKIP(dev);
    Broker b;
    Mat m("ttyACM0", {"--baud", "230400"});
    Matd matd(board_opts(b));
    ASSERT_TRUE(streaming(matd.wait_mat("ttyACM0", streaming, 90))) << matd.log();
    auto link = [&] { return http(matd.port(), "GET", "/api/info").j()["mqtt"]; };
    ASSERT_TRUE(testsupport::eventually([&] { return link()["state"] == "connected"; }, 20));
    b.stop();
    ASSERT_TRUE(testsupport::eventually([&] { return link()["state"] != "connected"; }, 20));
    EXPECT_TRUE(link()["last_error"].is_string()) << link().dump();
    // The mat goes on streaming while the broker is gone.
    uint64_t before = http(matd.port(), "GET", "/api/mats/ttyACM0").j()["images"];
    // Counted from a figure read after the break, so images from before it cannot pass the check.
    ASSERT_TRUE(testsupport::eventually(
        [&] {
            json j = http(matd.port(), "GET", "/api/mats/ttyACM0").j();
            return streaming(j) && j["images"].get<uint64_t>() > before + 20;
        },
        20));
    // The broker kept nothing (no persistence): what a client finds is published anew.
    b.start();
    ASSERT_TRUE(testsupport::eventually([&] { return link()["state"] == "connected"; }, 60))
        << matd.log();
    // One connect at the start and one after the break: a higher count would mean the link dropped
    // in between.
    EXPECT_EQ(link()["connects"], 2);
    Tap t(b, "viewer", "after");
    ASSERT_TRUE(t.connected(10));
    t.subscribe("mattools/v1/#");
    EXPECT_TRUE(t.wait(BASE + "/status", state_is("online"), 10));
    EXPECT_TRUE(t.wait(BASE + "/mats/ttyACM0/state", state_is("streaming"), 10));
}

// TLS needs no mat: the board's status is enough.
TEST(MatdMqtt, TlsWithTheBrokersCaConnectsAndAWrongCaIsRefused) {
    Broker b(true);
    Matd good(board_opts(b, {"--mqtt-ca", b.ca_file()}));
    Tap t(b, "viewer", "tls", b.ca_file());
    ASSERT_TRUE(t.connected(20)) << b.log();
    t.subscribe(BASE + "/status");
    EXPECT_TRUE(t.wait(BASE + "/status", state_is("online"), 20)) << good.log() << b.log();

    // The second --board wins over the one board_opts gives, so this matd does not share topics
    // with good, which is still running.
    Matd wrong(board_opts(b, {"--mqtt-ca", b.other_ca_file(), "--board", "stable2"}));
    ASSERT_TRUE(testsupport::eventually(
        [&] { return wrong.log().find("certificate verify failed") != std::string::npos; }, 20))
        << wrong.log();
    // The log shows the error; the API must also report the link as not connected and give the
    // same reason.
    json l = http(wrong.port(), "GET", "/api/info").j()["mqtt"];
    EXPECT_NE(l["state"], "connected");
    EXPECT_NE(l["last_error"].get<std::string>().find("certificate verify failed"),
              std::string::npos);
}

TEST(MatdMqtt, APasswordFileOthersMayReadIsRefused) {
    TempDir tmp;
    testsupport::write_file(tmp.file("pw"), "secret\n");
    chmod(tmp.file("pw").c_str(), 0644);
    // Started without the Matd class, whose constructor waits for the listening line and records a
    // failure when none comes. The test starts no broker: the refusal has to come from the file
    // alone.
    testsupport::Process p({testsupport::bin("matd"), "--listen", "127.0.0.1:0", "--state-dir",
                            tmp.file("state"), "--mqtt", "mqtt://board@127.0.0.1:1",
                            "--mqtt-password-file", tmp.file("pw")});
    auto st = p.wait(20);
    ASSERT_TRUE(st);
    EXPECT_TRUE(testsupport::exited_with(*st, 1)) << testsupport::describe_status(*st);
    EXPECT_NE(p.err().find("chmod 600"), std::string::npos) << p.err();
}

}  // namespace

namespace {

// A board the test plays itself, publishing what matd publishes.
void play_board(Tap &t, const std::string &board, const std::vector<int> &values, uint64_t seq) {
    const std::string base = "mattools/v1/" + board;
    // seq 1 stands for the board's start: status and state go out just then, and later calls send
    // an image alone.
    if (seq == 1) {
        t.publish(base + "/status", R"({"state":"online","since":"2026-01-01T00:00:00Z"})", 1,
                  true);
        t.publish(base + "/mats/ttyACM0/state",
                  R"({"name":"ttyACM0","type":"MT_SAT_1","speed":230400,"protocol":"binary",)"
                  R"("state":"streaming","reason":null,"unit":"raw"})",
                  1, true);
    }
    // rows times cols is 28 x 16 = 448, the number of values the caller has to pass.
    json img{{"mat", "ttyACM0"}, {"seq", seq},    {"time_us", 1},     {"rows", 28},
             {"cols", 16},       {"unit", "raw"}, {"values", values}, {"metrics", json::object()}};
    t.publish(base + "/mats/ttyACM0/image", img.dump(), 0);
}

// Three boards meet in one fleet view: stable1 is a real matd with a simulated mat, stable2 is
// played by the test with known values, and junk exists through malformed messages alone. Killing
// stable1 at the end must leave stable2's mat streaming and the fleet itself running.
TEST(MatdFleet, ServesEveryBoardsMatsReadOnlyAndSeesABoardDie) {
    PRIVATE_DEV_OR_SKIP(dev);
    Broker b;
    TempDir tmp;
    Mat m("ttyACM0", {"--baud", "230400", "--images", tmp.file("sent.txt")});
    auto board = std::make_unique<Matd>(board_opts(b, {"--mqtt-images", "1"}));
    Matd fleet({"--fleet", "mqtt://viewer@127.0.0.1:" + std::to_string(b.port()),
                "--mqtt-password-file", b.password_file("viewer")});
    Tap other(b, "board", "stable2");
    ASSERT_TRUE(other.connected(10));
    // What a board publishes is outside input: nothing of it brings the fleet down.
    for (const auto &[topic, junk] : std::vector<std::pair<std::string, std::string>>{
             {"mattools/v1/junk/status", "not json"},
             {"mattools/v1/junk/status", R"({"state":7,"version":[1]})"},
             {"mattools/v1/junk/mats/m/state", R"({"state":"streaming","speed":"fast","type":1})"},
             {"mattools/v1/junk/mats/m/image", R"({"values":"none","time_us":-1})"},
             {"mattools/v1/junk/mats/m/image", R"({"values":[1,"x"],"seq":{}})"},
             {"mattools/v1/junk/mats/m/console", R"({"text":5})"},
             {"mattools/v1/junk/mats/a+b/state", "{}"}})
        other.publish(topic, junk);
    std::vector<int> vals(448);
    // 448 values of 0 to 299 and then, from index 300, 0 to 147, so neighbours always differ and a
    // shifted or shortened image would not compare equal.
    for (size_t i = 0; i < vals.size(); ++i)
        vals[i] = static_cast<int>(i % 300);
    play_board(other, "stable2", vals, 1);

    // The slash of stable1/ttyACM0 is encoded so that the name stays one segment of the path.
    const std::string one = "/api/mats/stable1%2FttyACM0";
    ASSERT_TRUE(streaming(fleet.wait_mat("stable1%2FttyACM0", streaming, 90)))
        << fleet.log() << board->log();
    // stable1, stable2 and junk: malformed messages do not keep a board out of the list, so the
    // loop below passes over junk, for which no online state is expected.
    ASSERT_TRUE(testsupport::eventually(
        [&] { return http(fleet.port(), "GET", "/api/boards").j()["boards"].size() == 3; }, 20));
    json boards = http(fleet.port(), "GET", "/api/boards").j();
    EXPECT_EQ(boards["commands"], false);
    for (const json &bd : boards["boards"]) {
        if (bd["name"] == "junk") continue;
        EXPECT_EQ(bd["state"], "online") << bd.dump();
        ASSERT_EQ(bd["mats"].size(), 1u) << bd.dump();
        EXPECT_EQ(bd["mats"][0]["name"], bd["name"].get<std::string>() + "/ttyACM0");
    }
    json one_mat = http(fleet.port(), "GET", one).j();
    EXPECT_EQ(one_mat["name"], "stable1/ttyACM0");
    EXPECT_EQ(one_mat["type"], "MT_SAT_1");

    // The live images of the board's mat, value for value as matsim sent them.
    matdtest::EventStream s(fleet.port(), one + "/stream");
    ASSERT_EQ(s.status(), 200);
    std::vector<std::vector<int>> got;
    while (got.size() < 20) {
        auto ev = s.next_of("image", 20);
        ASSERT_TRUE(ev) << fleet.log();
        json j = json::parse(ev->data);
        EXPECT_EQ(j["mat"], "stable1/ttyACM0");
        EXPECT_EQ(ev->id, std::to_string(j["seq"].get<uint64_t>()));
        got.push_back(matdtest::image_values(j));
    }
    EXPECT_TRUE(matdtest::consecutive_in(got, tmp.file("sent.txt")));
    // The played board's image as it was published.
    play_board(other, "stable2", vals, 2);
    ASSERT_TRUE(testsupport::eventually(
        [&] {
            auto r = http(fleet.port(), "GET", "/api/mats/stable2%2FttyACM0/image");
            return r.status == 200 && matdtest::image_values(r.j()) == vals;
        },
        20));

    // Read-only: no command, no tare.
    EXPECT_EQ(http(fleet.port(), "POST", one + "/command", R"({"line":"version"})").status, 409);
    EXPECT_EQ(http(fleet.port(), "POST", one + "/tare", R"({"frames":5})").status, 409);

    // The board dies: offline, its mat gone, within the broker's keep-alive.
    board->proc().signal(SIGKILL);
    ASSERT_TRUE(testsupport::eventually(
        [&] {
            json all = http(fleet.port(), "GET", "/api/boards").j();
            for (const json &bd : all["boards"])
                if (bd["name"] == "stable1") return bd["state"] == "offline";
            return false;
        },
        30))
        << http(fleet.port(), "GET", "/api/boards").body;
    // Read once and not polled: the mat has to be gone by the time its board shows as offline.
    EXPECT_EQ(http(fleet.port(), "GET", one).j()["state"], "gone");
    EXPECT_EQ(http(fleet.port(), "GET", "/api/mats/stable2%2FttyACM0").j()["state"], "streaming");
    EXPECT_TRUE(fleet.proc().running());
}

// The fleet's entry of the board and of its mat.
json fleet_board(const Matd &fleet, const std::string &name) {
    // A named copy, since the loop runs over a part of it; a temporary could be gone before the
    // first round. A board not listed gives null.
    json all = http(fleet.port(), "GET", "/api/boards").j();
    for (const json &bd : all["boards"])
        if (bd["name"] == name) return bd;
    return nullptr;
}

// A 404, which wait_mat hands on as null, is not gone: the mat has to be listed still, with that
// state.
bool gone(const json &m) {
    return m.is_object() && m["state"] == "gone";
}

// A board that hangs (stopped, its connection open but silent) is offline once the broker's
// keep-alive gives up on it (1.5 x 10 s), its mat gone, though no socket ever closed.
TEST(MatdFleet, AHungBoardGoesOfflineWithinTheKeepAlive) {
    PRIVATE_DEV_OR_SKIP(dev);
    Broker b;
    Mat m("ttyACM0", {"--baud", "230400"});
    Matd board(board_opts(b));
    Matd fleet({"--fleet", "mqtt://viewer@127.0.0.1:" + std::to_string(b.port()),
                "--mqtt-password-file", b.password_file("viewer")});
    const std::string one = "stable1%2FttyACM0";
    ASSERT_TRUE(streaming(fleet.wait_mat(one, streaming, 90))) << fleet.log() << board.log();
    ASSERT_EQ(fleet_board(fleet, "stable1")["state"], "online");

    // Asserted before it goes on: once going on, it finds its link broken and comes back.
    board.proc().signal(SIGSTOP);
    json seen, mat;
    // The outcome is kept and asserted after SIGCONT, since a failed ASSERT leaves the test at
    // once and a stopped matd could not act on the SIGTERM of its destructor.
    bool offline = testsupport::eventually(
        [&] {
            // Both are read in the same round and kept, because the board comes back online after
            // SIGCONT and asking again could show that.
            seen = fleet_board(fleet, "stable1");
            mat = http(fleet.port(), "GET", "/api/mats/" + one).j();
            return seen["state"] == "offline" && gone(mat);
        },
        40);
    board.proc().signal(SIGCONT);
    ASSERT_TRUE(offline) << seen.dump() << mat.dump() << b.log();
    EXPECT_EQ(mat["reason"], "the board is offline") << mat.dump();
    EXPECT_EQ(seen["mats"][0]["state"], "gone") << seen.dump();
}

// A mat unplugged at its board is gone at the fleet; plugged back it is the same BOARD/MAT,
// its images arriving again as matsim sends them.
TEST(MatdFleet, ARepluggedMatStreamsAgainUnderItsName) {
    PRIVATE_DEV_OR_SKIP(dev);
    Broker b;
    TempDir tmp;
    auto m = std::make_unique<Mat>("ttyACM0", std::vector<std::string>{"--baud", "230400"});
    Matd board(board_opts(b, {"--mqtt-images", "1"}));
    Matd fleet({"--fleet", "mqtt://viewer@127.0.0.1:" + std::to_string(b.port()),
                "--mqtt-password-file", b.password_file("viewer")});
    const std::string one = "stable1%2FttyACM0";
    ASSERT_TRUE(streaming(fleet.wait_mat(one, streaming, 90))) << fleet.log() << board.log();

    // The device node goes first, and the simulator behind it ends only after the fleet has seen
    // the mat gone, so it is the unplugging that is noticed.
    ASSERT_TRUE(dev.remove("ttyACM0"));
    json g = fleet.wait_mat(one, gone, 30);
    ASSERT_TRUE(gone(g)) << g.dump() << board.log();
    EXPECT_EQ(fleet_board(fleet, "stable1")["mats"][0]["state"], "gone");
    m.reset();
    // Taken while the mat is gone, so the final comparison rests on images that came after the
    // replug.
    uint64_t before = http(fleet.port(), "GET", "/api/mats/" + one).j()["images"];

    // Only the second simulator writes b.txt, so the images below are compared with what was sent
    // after the replug.
    m = std::make_unique<Mat>(
        "ttyACM0", std::vector<std::string>{"--baud", "230400", "--images", tmp.file("b.txt")});
    json again = fleet.wait_mat(one, streaming, 90);
    ASSERT_TRUE(streaming(again)) << again.dump() << board.log();
    EXPECT_EQ(again["name"], "stable1/ttyACM0");
    json bd = fleet_board(fleet, "stable1");
    ASSERT_EQ(bd["mats"].size(), 1u) << bd.dump();
    EXPECT_EQ(bd["mats"][0]["name"], "stable1/ttyACM0");
    EXPECT_EQ(bd["mats"][0]["state"], "streaming");
    matdtest::EventStream s(fleet.port(), "/api/mats/" + one + "/stream");
    ASSERT_EQ(s.status(), 200);
    std::vector<std::vector<int>> got;
    while (got.size() < 10) {
        auto ev = s.next_of("image", 20);
        ASSERT_TRUE(ev) << fleet.log();
        got.push_back(matdtest::image_values(json::parse(ev->data)));
    }
    EXPECT_TRUE(matdtest::consecutive_in(got, tmp.file("b.txt")));
    EXPECT_GT(http(fleet.port(), "GET", "/api/mats/" + one).j()["images"].get<uint64_t>(), before);
}

// With the right on both sides a fleet view's command line reaches the board's mat, and the
// mat's answer comes back to the fleet's console.
TEST(MatdFleet, CommandsGoToTheBoardWhenAllowed) {
    PRIVATE_DEV_OR_SKIP(dev);
    Broker b;
    TempDir tmp;
    Mat m("ttyACM0", {"--baud", "230400", "--commands-log", tmp.file("cmds.txt")});
    Matd board(board_opts(b, {"--mqtt-commands"}));
    Matd fleet({"--fleet", "mqtt://operator@127.0.0.1:" + std::to_string(b.port()),
                "--mqtt-password-file", b.password_file("operator"), "--mqtt-commands"});
    const std::string one = "/api/mats/stable1%2FttyACM0";
    ASSERT_TRUE(streaming(fleet.wait_mat("stable1%2FttyACM0", streaming, 90))) << fleet.log();
    EXPECT_EQ(http(fleet.port(), "GET", "/api/boards").j()["commands"], true);
    auto r = http(fleet.port(), "POST", one + "/command", R"({"line":"version"})");
    // 202 means only that the command was taken on; the file and the console lines below show that
    // it arrived and was answered.
    ASSERT_EQ(r.status, 202) << r.body;
    EXPECT_TRUE(testsupport::eventually(
        [&] { return testsupport::read_file(tmp.file("cmds.txt")) == "version\n"; }, 20))
        << board.log();
    EXPECT_TRUE(testsupport::eventually(
        [&] {
            // after=0 asks from the beginning each time, so the answer is found whichever round it
            // comes in and whatever lines stand before it.
            json rs = http(fleet.port(), "GET", one + "/replies?after=0").j();
            for (const json &l : rs["lines"])
                if (l["text"] == "# matsim 1.0") return true;
            return false;
        },
        20))
        << http(fleet.port(), "GET", one + "/replies?after=0").body;
}

}  // namespace
