// matd as a board runs it: portscout and padstreams as its children, simulated mats plugged and
// unplugged in a private /dev, images checked value for value against what matsim sent.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "eventually.h"
#include "matd_harness.h"
#include "portscout_harness.h"

namespace {

using matdtest::EventStream;
using matdtest::json;
using matdtest::Matd;
using matdtest::streaming;
using pstest::Mat;
using testsupport::TempDir;

constexpr double PLUG_TIMEOUT_S = 90;  // a probe at a lower speed scans the higher ones first

bool gone(const json &m) {
    return m.is_object() && m["state"] == "gone";
}

std::unique_ptr<Mat> plug(const std::string &name, const std::string &images,
                          std::vector<std::string> args) {
    args.push_back("--images");
    args.push_back(images);
    return std::make_unique<Mat>(name, args);
}

// n images from the stream; their seq numbers must follow each other.
std::vector<std::vector<int>> take_images(EventStream &s, int n, uint64_t *last_seq = nullptr) {
    std::vector<std::vector<int>> v;
    uint64_t prev = 0;
    for (int k = 0; k < n; ++k) {
        auto e = s.next_of("image", 20);
        if (!e) {
            ADD_FAILURE() << "image " << k << " did not come";
            break;
        }
        json j = json::parse(e->data);
        uint64_t seq = j["seq"].get<uint64_t>();
        EXPECT_EQ(std::to_string(seq), e->id);
        if (prev) {
            EXPECT_EQ(seq, prev + 1) << "an image was lost";
        }
        prev = seq;
        v.push_back(matdtest::image_values(j));
    }
    if (last_seq) *last_seq = prev;
    return v;
}

TEST(MatdHotPlug, TwoMatsStreamUnplugAndReplug) {
    PRIVATE_DEV_OR_SKIP(dev);
    TempDir tmp;
    Matd matd;
    auto m0 = plug("ttyACM0", tmp.file("m0.txt"), {"--baud", "230400"});
    auto m1 = plug("ttyACM1", tmp.file("m1.txt"), {"--baud", "115200", "--kind", "B"});
    json j0 = matd.wait_mat("ttyACM0", streaming, PLUG_TIMEOUT_S);
    json j1 = matd.wait_mat("ttyACM1", streaming, PLUG_TIMEOUT_S);
    ASSERT_TRUE(streaming(j0)) << j0.dump() << matd.log();
    ASSERT_TRUE(streaming(j1)) << j1.dump() << matd.log();
    EXPECT_EQ(j0["type"], "MT_SAT_1");
    EXPECT_EQ(j0["speed"], 230400);
    EXPECT_EQ(j1["type"], "MT_STD");
    EXPECT_EQ(j1["protocol"], "binary");

    // From the first image padstream took (Last-Event-ID 0): every one, value for value.
    EventStream s0(matd.port(), "/api/mats/ttyACM0/stream", {{"Last-Event-ID", "0"}});
    EventStream s1(matd.port(), "/api/mats/ttyACM1/stream", {{"Last-Event-ID", "0"}});
    ASSERT_EQ(s0.status(), 200);
    auto first_state = s0.next_of("state", 10);
    ASSERT_TRUE(first_state);
    EXPECT_EQ(json::parse(first_state->data)["name"], "ttyACM0");
    uint64_t last0 = 0;
    auto got0 = take_images(s0, 40, &last0);
    auto got1 = take_images(s1, 20);
    EXPECT_TRUE(matdtest::consecutive_in(got0, tmp.file("m0.txt")));
    EXPECT_TRUE(matdtest::consecutive_in(got1, tmp.file("m1.txt")));
    auto first = matd.wait_mat("ttyACM0", streaming, 1);
    EXPECT_GE(first["images"].get<uint64_t>(), 40u);

    // Unplug ttyACM0: its padstream is told quit and ends by itself; ttyACM1 goes on.
    ASSERT_TRUE(dev.remove("ttyACM0"));
    json g = matd.wait_mat("ttyACM0", gone, 20);
    ASSERT_TRUE(gone(g)) << g.dump() << matd.log();
    // Told quit by matd, so its end is a stop, whatever status padstream ends with.
    ASSERT_TRUE(matd.wait_log("ttyACM0: padstream stopped\n", 20)) << matd.log();
    std::string log = matd.log();
    EXPECT_NE(log.find("ttyACM0: Hauptschleife beendet."), std::string::npos) << log;
    EXPECT_EQ(log.find("SIGTERM"), std::string::npos) << log;
    EXPECT_EQ(log.find("SIGKILL"), std::string::npos) << log;
    auto more1 = take_images(s1, 10);
    EXPECT_TRUE(matdtest::consecutive_in(more1, tmp.file("m1.txt")));
    m0.reset();
    auto last_before = matdtest::http(matd.port(), "GET", "/api/mats/ttyACM0/image");
    ASSERT_EQ(last_before.status, 200);
    last0 = last_before.j()["seq"].get<uint64_t>();

    // Plugged back: the same name streams again, its images numbered on from before.
    m0 = plug("ttyACM0", tmp.file("m0b.txt"), {"--baud", "230400"});
    j0 = matd.wait_mat("ttyACM0", streaming, PLUG_TIMEOUT_S);
    ASSERT_TRUE(streaming(j0)) << j0.dump() << matd.log();
    EventStream again(matd.port(), "/api/mats/ttyACM0/stream",
                      {{"Last-Event-ID", std::to_string(last0)}});
    uint64_t seq_after = 0;
    auto got_again = take_images(again, 20, &seq_after);
    EXPECT_TRUE(matdtest::consecutive_in(got_again, tmp.file("m0b.txt")));
    EXPECT_GT(seq_after, last0);
}

TEST(MatdHotPlug, KilledPadstreamIsRestarted) {
    PRIVATE_DEV_OR_SKIP(dev);
    TempDir tmp;
    Matd matd;
    auto m0 = plug("ttyACM0", tmp.file("m0.txt"), {"--baud", "230400"});
    ASSERT_TRUE(streaming(matd.wait_mat("ttyACM0", streaming, PLUG_TIMEOUT_S))) << matd.log();

    int pid = matd.padstream_pid("ttyACM0");
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    ASSERT_TRUE(matd.wait_log("ttyACM0: padstream killed by signal 9", 20)) << matd.log();
    auto restarted = [&](const json &m) {
        return streaming(m) && matd.padstream_pid("ttyACM0") != pid;
    };
    ASSERT_TRUE(restarted(matd.wait_mat("ttyACM0", restarted, 30))) << matd.log();
    EventStream s(matd.port(), "/api/mats/ttyACM0/stream");
    auto got = take_images(s, 10);
    EXPECT_TRUE(matdtest::consecutive_in(got, tmp.file("m0.txt")));
}

// Whether the mat's line is held with flock by its reader (padstream's exclusive use).
bool line_locked(const std::string &name) {
    int fd = open(("/dev/" + name).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    bool locked = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return locked;
}

TEST(MatdHotPlug, KilledPortscoutIsRestartedAndNoMatIsLost) {
    PRIVATE_DEV_OR_SKIP(dev);
    TempDir tmp;
    Matd matd;
    auto m0 = plug("ttyACM0", tmp.file("m0.txt"), {"--baud", "230400"});
    ASSERT_TRUE(streaming(matd.wait_mat("ttyACM0", streaming, PLUG_TIMEOUT_S))) << matd.log();
    // The new portscout probes the lines present; only a reader that holds its line keeps it.
    if (!line_locked("ttyACM0")) GTEST_SKIP() << "this padstream does not lock its line";
    EventStream s(matd.port(), "/api/mats/ttyACM0/stream");
    int pid = matd.padstream_pid("ttyACM0");
    std::string log = matd.log();
    size_t at = log.find("portscout started (pid ");
    ASSERT_NE(at, std::string::npos);
    int ps = std::stoi(log.substr(at + 23));
    ASSERT_EQ(kill(ps, SIGKILL), 0);
    ASSERT_TRUE(matd.wait_log("portscout killed by signal 9", 20)) << matd.log();
    ASSERT_TRUE(matd.wait_log("portscout: restart in", 20));
    auto during = take_images(s, 75);  // three seconds of images across the restart
    EXPECT_TRUE(matdtest::consecutive_in(during, tmp.file("m0.txt")));
    EXPECT_TRUE(streaming(matd.wait_mat("ttyACM0", streaming, 1)));
    EXPECT_EQ(matd.padstream_pid("ttyACM0"), pid) << "the mat's padstream was replaced";
    // A mat plugged once the new portscout watches /dev is found too.
    log = matd.log();
    int ps2 = std::stoi(log.substr(log.rfind("portscout started (pid ") + 23));
    ASSERT_NE(ps2, ps);
    ASSERT_TRUE(testsupport::eventually([&] { return pstest::has_inotify_watch(ps2); }, 30));
    auto m1 = plug("ttyACM1", tmp.file("m1.txt"), {"--baud", "230400"});
    ASSERT_TRUE(streaming(matd.wait_mat("ttyACM1", streaming, PLUG_TIMEOUT_S))) << matd.log();
}

TEST(MatdHotPlug, SigtermEndsEveryChildCleanly) {
    PRIVATE_DEV_OR_SKIP(dev);
    TempDir tmp;
    Matd matd;
    auto m0 = plug("ttyACM0", tmp.file("m0.txt"), {"--baud", "230400"});
    ASSERT_TRUE(streaming(matd.wait_mat("ttyACM0", streaming, PLUG_TIMEOUT_S))) << matd.log();
    int pid = matd.padstream_pid("ttyACM0");
    matd.proc().signal(SIGTERM);
    auto st = matd.proc().wait(30);
    ASSERT_TRUE(st.has_value());
    EXPECT_TRUE(testsupport::exited_with(*st, 0)) << testsupport::describe_status(*st);
    std::string log = matd.log();
    EXPECT_NE(log.find("ttyACM0: padstream stopped\n"), std::string::npos) << log;
    EXPECT_NE(log.find("ttyACM0: Hauptschleife beendet."), std::string::npos) << log;
    EXPECT_NE(log.find("all children ended"), std::string::npos) << log;
    EXPECT_EQ(log.find("SIGKILL"), std::string::npos) << log;
    EXPECT_TRUE(kill(pid, 0) != 0 && errno == ESRCH) << "padstream outlived matd";
}

}  // namespace
