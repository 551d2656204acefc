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

const std::string BASE = "mattools/v1/stable1";

std::vector<std::string> board_opts(const Broker &b, std::vector<std::string> more = {}) {
    std::vector<std::string> o{
        "--mqtt", b.url(), "--mqtt-password-file", b.password_file("board"), "--board", "stable1"};
    o.insert(o.end(), more.begin(), more.end());
    return o;
}

json payload(const Message &m) {
    return json::parse(m.payload, nullptr, false);
}

auto state_is(const char *state) {
    return [state](const Message &m) { return payload(m).value("state", "") == state; };
}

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
        ASSERT_EQ(j["seq"].get<uint64_t>(), last_seq ? last_seq + 1 : j["seq"].get<uint64_t>());
        last_seq = j["seq"];
        got.push_back(matdtest::image_values(j));
    }
    EXPECT_TRUE(matdtest::consecutive_in(got, tmp.file("sent.txt")));

    // Metrics at no more than the set rate (5 a second), each of a newer image.
    std::vector<Message> mets = late.messages(BASE + "/mats/ttyACM0/metrics");
    ASSERT_GE(mets.size(), 3u);
    double span = mets.back().at_s - mets.front().at_s;
    EXPECT_LE(static_cast<double>(mets.size() - 1), 5 * span + 2) << mets.size() << " in " << span;
    EXPECT_LT(mets.size(), imgs.size());
    for (size_t i = 1; i < mets.size(); ++i)
        EXPECT_GT(payload(mets[i])["seq"].get<uint64_t>(),
                  payload(mets[i - 1])["seq"].get<uint64_t>());
    EXPECT_TRUE(payload(mets.back())["metrics"].contains("contact_cells"));

    // Killed: the broker sends the will, and keeps it as the board's status.
    matd.proc().signal(SIGKILL);
    auto off = late.wait(BASE + "/status", state_is("offline"), 30);
    ASSERT_TRUE(off) << b.log();
    Tap later(b, "viewer", "later");
    ASSERT_TRUE(later.connected(10));
    later.subscribe(BASE + "/status");
    auto kept = later.wait(
        BASE + "/status", [](const Message &) { return true; }, 10);
    ASSERT_TRUE(kept);
    EXPECT_EQ(payload(*kept)["state"], "offline");
    EXPECT_TRUE(kept->retained);
}

TEST(MatdMqtt, CommandsComeOnlyFromClientsTheAclAllows) {
    PRIVATE_DEV_OR_SKIP(dev);
    Broker b;
    TempDir tmp;
    Mat m("ttyACM0", {"--baud", "230400", "--commands-log", tmp.file("cmds.txt")});
    Matd matd(board_opts(b, {"--mqtt-commands"}));
    ASSERT_TRUE(streaming(matd.wait_mat("ttyACM0", streaming, 90))) << matd.log();
    Tap op(b, "operator", "op");
    Tap viewer(b, "viewer", "viewer");
    ASSERT_TRUE(op.connected(10));
    ASSERT_TRUE(viewer.connected(10));
    op.subscribe(BASE + "/#");
    ASSERT_TRUE(op.wait(BASE + "/status", state_is("online"), 20)) << matd.log();

    // The viewer may not: the broker refuses its command, it never reaches the mat.
    viewer.publish(BASE + "/command", R"({"id":"v1","mat":"ttyACM0","line":"bogus"})");
    ASSERT_TRUE(testsupport::eventually(
        [&] { return b.log().find("Denied PUBLISH from viewer") != std::string::npos; }, 20))
        << b.log();
    op.publish(BASE + "/command", R"({"id":"c1","mat":"ttyACM0","line":"version"})");
    auto reply = op.wait(
        BASE + "/command/reply", [](const Message &m) { return payload(m)["id"] == "c1"; }, 20);
    ASSERT_TRUE(reply) << matd.log();
    EXPECT_EQ(payload(*reply)["status"], 202);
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
    for (const Case &c : {Case{R"({"id":"t","mat":"ttyACM0","tare":5})", 200},
                          Case{R"({"id":"t","mat":"ttyACM0","tare":-1})", 400},
                          Case{R"({"id":"t","mat":"nosuch","line":"version"})", 404},
                          Case{R"({"id":"t","mat":"ttyACM0","record":"start"})", 409},
                          Case{R"({"id":"t","mat":"ttyACM0"})", 400}, Case{R"(not json)", 400}}) {
        op.clear();
        op.publish(BASE + "/command", c.cmd);
        auto r = op.wait(
            BASE + "/command/reply", [](const Message &) { return true; }, 20);
        ASSERT_TRUE(r) << c.cmd;
        EXPECT_EQ(payload(*r)["status"], c.status) << c.cmd << " -> " << r->payload;
    }
    EXPECT_TRUE(testsupport::eventually(
        [&] { return http(matd.port(), "GET", "/api/mats/ttyACM0").j()["tare"]["state"] == "on"; },
        20));
}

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

    Matd wrong(board_opts(b, {"--mqtt-ca", b.other_ca_file(), "--board", "stable2"}));
    ASSERT_TRUE(testsupport::eventually(
        [&] { return wrong.log().find("certificate verify failed") != std::string::npos; }, 20))
        << wrong.log();
    json l = http(wrong.port(), "GET", "/api/info").j()["mqtt"];
    EXPECT_NE(l["state"], "connected");
    EXPECT_NE(l["last_error"].get<std::string>().find("certificate verify failed"),
              std::string::npos);
}

TEST(MatdMqtt, APasswordFileOthersMayReadIsRefused) {
    TempDir tmp;
    testsupport::write_file(tmp.file("pw"), "secret\n");
    chmod(tmp.file("pw").c_str(), 0644);
    testsupport::Process p({testsupport::bin("matd"), "--listen", "127.0.0.1:0", "--state-dir",
                            tmp.file("state"), "--mqtt", "mqtt://board@127.0.0.1:1",
                            "--mqtt-password-file", tmp.file("pw")});
    auto st = p.wait(20);
    ASSERT_TRUE(st);
    EXPECT_TRUE(testsupport::exited_with(*st, 1)) << testsupport::describe_status(*st);
    EXPECT_NE(p.err().find("chmod 600"), std::string::npos) << p.err();
}

}  // namespace
