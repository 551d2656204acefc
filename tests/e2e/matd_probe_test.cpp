// matd's probes in a private /dev: side by side, so that a device which is no mat never holds
// up one that is; every device listed with its state and the reason; a device no probe
// recognised probed again, after a pause or at once on request.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "matd_harness.h"
#include "portscout_harness.h"

namespace {

using matdtest::json;
using matdtest::Matd;
using matdtest::streaming;
using pstest::Mat;

double now_s() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

bool unrecognised(const json &m) {
    return m.is_object() && m["state"] == "unrecognised";
}

std::string reason(const json &m) {
    return m.is_object() && m["reason"].is_string() ? m["reason"].get<std::string>() : "";
}

// The mat of that name in GET /api/mats (null when it is not listed).
json listed(const Matd &matd, const std::string &name) {
    json all = matdtest::http(matd.port(), "GET", "/api/mats").j();
    for (const auto &m : all["mats"])
        if (m["name"] == name) return m;
    return nullptr;
}

// A GPS receiver's sentence, as matsim's --send-bytes wants it.
std::string nmea_hex() {
    static const char SENTENCE[] =
        "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";
    std::string hex;
    char b[3];
    for (const char *c = SENTENCE; *c; ++c) {
        snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(*c));
        hex += b;
    }
    return hex;
}

// A mat plugged 0.3 s after a device that says nothing streams at once: the silent device's
// probe (about 55 s) runs beside the mat's. A board wants it within 5 s of the plug; measured
// here 1.6 s; 8 s leaves room for a loaded machine and the sanitizer build.
TEST(MatdProbes, SilentDeviceDoesNotHoldUpAMat) {
    PRIVATE_DEV_OR_SKIP(dev);
    Matd matd;
    Mat silent("ttyACM0", {"--silent"});
    usleep(300000);
    const double plugged = now_s();
    Mat mat("ttyACM1", {"--baud", "230400"});
    json m = matd.wait_mat("ttyACM1", streaming, 60);
    const double took = now_s() - plugged;
    ASSERT_TRUE(streaming(m)) << m.dump();
    EXPECT_LT(took, 8.0) << "the mat streamed " << took << " s after its plug";
    RecordProperty("plug_to_stream_s", std::to_string(took));

    // Listed at once, while its probe runs; then, once it has given up, with the reason.
    json s = listed(matd, "ttyACM0");
    ASSERT_TRUE(s.is_object()) << "the silent device is not listed";
    EXPECT_EQ(s["state"], "probing") << s.dump();
    EXPECT_TRUE(s["type"].is_null()) << s.dump();
    s = matd.wait_mat("ttyACM0", unrecognised, 120);
    ASSERT_TRUE(unrecognised(s)) << s.dump();
    EXPECT_NE(reason(s).find("no speed found"), std::string::npos) << s.dump();
    EXPECT_TRUE(s["type"].is_null() && s["speed"].is_null() && s["protocol"].is_null()) << s.dump();
    EXPECT_EQ(listed(matd, "ttyACM0"), s) << "the list and the mat differ";
    EXPECT_TRUE(matd.wait_log("ttyACM0: unrecognised: no speed found", 5)) << matd.log();
    EXPECT_TRUE(streaming(matd.wait_mat("ttyACM1", streaming, 1)));
}

// A device that sends, but nothing a mat sends, at any mat speed (a GPS receiver at 19200).
TEST(MatdProbes, DeviceThatIsNoMatIsListedWithTheReason) {
    PRIVATE_DEV_OR_SKIP(dev);
    Matd matd;
    Mat gps("ttyACM0", {"--baud", "19200", "--send-bytes", nmea_hex()});
    json s = matd.wait_mat("ttyACM0", unrecognised, 120);
    ASSERT_TRUE(unrecognised(s)) << s.dump();
    EXPECT_NE(reason(s).find("no speed found"), std::string::npos) << s.dump();
    EXPECT_EQ(s["images"], 0);
    EXPECT_TRUE(matd.wait_log("ttyACM0: unrecognised: no speed found", 5)) << matd.log();
    EXPECT_NE(matd.log().find("probed again in 10 s"), std::string::npos) << matd.log();
}

// A mat that says nothing for 20 s after its plug, then sends: found by a probe again, without a
// replug.
TEST(MatdProbes, MatSilentAtItsPlugIsFoundLater) {
    PRIVATE_DEV_OR_SKIP(dev);
    Matd matd;
    const double plugged = now_s();
    Mat late("ttyACM0", {"--baud", "230400", "--silent-for", "20"});
    json s = matd.wait_mat("ttyACM0", unrecognised, 90);
    ASSERT_TRUE(unrecognised(s)) << s.dump();
    // The first probe gives up (it is still silent, or garbled at the speeds it tries later);
    // the next one finds the mat. Measured: streaming 34 s after the plug.
    json m = matd.wait_mat("ttyACM0", streaming, 150);
    ASSERT_TRUE(streaming(m)) << m.dump();
    EXPECT_GT(now_s() - plugged, 20.0);
    EXPECT_EQ(m["type"], "MT_SAT_1");
    EXPECT_EQ(m["speed"], 230400);
    EXPECT_NE(matd.log().find("ttyACM0: unrecognised: "), std::string::npos);
}

// Two mats plugged at once are probed side by side. Measured: both streaming 1.6 s after the
// plug.
TEST(MatdProbes, TwoMatsPluggedAtOnce) {
    PRIVATE_DEV_OR_SKIP(dev);
    Matd matd;
    const double plugged = now_s();
    Mat a("ttyACM0", {"--baud", "230400"});
    Mat b("ttyACM1", {"--baud", "230400", "--kind", "B"});
    json ma = matd.wait_mat("ttyACM0", streaming, 60);
    json mb = matd.wait_mat("ttyACM1", streaming, 60);
    const double took = now_s() - plugged;
    ASSERT_TRUE(streaming(ma)) << ma.dump();
    ASSERT_TRUE(streaming(mb)) << mb.dump();
    EXPECT_LT(took, 8.0) << "both streamed " << took << " s after the plug";
    EXPECT_EQ(mb["type"], "MT_STD");
}

// A device swapped for a mat under the same name while its probe still runs: the mat is probed
// as soon as the old probe ends, not a pause later.
TEST(MatdProbes, MatPluggedInPlaceOfADeviceBeingProbed) {
    PRIVATE_DEV_OR_SKIP(dev);
    Matd matd;
    auto silent = std::make_unique<Mat>("ttyACM0", std::vector<std::string>{"--silent"});
    json s = matd.wait_mat(
        "ttyACM0",
        [](const json &m) { return reason(m) == "finding the line speed and the mat type"; }, 20);
    ASSERT_EQ(reason(s), "finding the line speed and the mat type") << s.dump();
    usleep(1500000);  // the probe is well into its speeds
    silent.reset();   // unplugged: its link goes, its probe reads a hung-up line
    Mat mat("ttyACM0", {"--baud", "230400"});
    json m = matd.wait_mat("ttyACM0", streaming, 30);
    ASSERT_TRUE(streaming(m)) << m.dump();
    EXPECT_EQ(matd.log().find("probed again in"), std::string::npos) << matd.log();
}

// The line's settings, to see that nobody changed them.
termios settings(int fd) {
    termios t{};
    EXPECT_EQ(tcgetattr(fd, &t), 0);
    return t;
}

// A line another program holds is left alone, listed as in use, probed again on request; once
// it is free, the probe on request finds the mat.
TEST(MatdProbes, LineInUseIsLeftAloneAndProbedAgainOnRequest) {
    PRIVATE_DEV_OR_SKIP(dev);
    Matd matd;
    Mat mat("", {"--baud", "230400"});
    // Held before it appears, as a reader started by hand would hold it.
    int fd = open(("/dev/" + mat.slave()).c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0) << strerror(errno);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    termios before = settings(fd);
    ASSERT_TRUE(dev.link("ttyACM0", mat.slave()));

    json s = matd.wait_mat("ttyACM0", unrecognised, 30);
    ASSERT_TRUE(unrecognised(s)) << s.dump();
    EXPECT_NE(reason(s).find("in use"), std::string::npos) << s.dump();

    // On request: probed again at once (202, probing), refused again, the line untouched.
    auto r = matdtest::http(matd.port(), "POST", "/api/mats/ttyACM0/probe");
    ASSERT_EQ(r.status, 202) << r.body;
    EXPECT_EQ(r.j()["state"], "probing") << r.body;
    s = matd.wait_mat("ttyACM0", unrecognised, 30);
    ASSERT_TRUE(unrecognised(s)) << s.dump();
    termios after = settings(fd);
    EXPECT_EQ(memcmp(&before, &after, sizeof before), 0) << "a probe changed a held line";

    close(fd);
    r = matdtest::http(matd.port(), "POST", "/api/mats/ttyACM0/probe");
    ASSERT_EQ(r.status, 202) << r.body;
    json m = matd.wait_mat("ttyACM0", streaming, 60);
    ASSERT_TRUE(streaming(m)) << m.dump();
    EXPECT_TRUE(matd.wait_log("ttyACM0: probe asked for", 1));

    // Nothing to probe: a mat being read, a name never seen, a device gone.
    EXPECT_EQ(matdtest::http(matd.port(), "POST", "/api/mats/ttyACM0/probe").status, 409);
    EXPECT_EQ(matdtest::http(matd.port(), "POST", "/api/mats/ttyACM7/probe").status, 404);
    ASSERT_TRUE(dev.remove("ttyACM0"));
    matd.wait_mat(
        "ttyACM0", [](const json &j) { return j.is_object() && j["state"] == "gone"; }, 20);
    r = matdtest::http(matd.port(), "POST", "/api/mats/ttyACM0/probe");
    EXPECT_EQ(r.status, 409) << r.body;
    EXPECT_EQ(r.j()["error"], "the device is not plugged in");
}

}  // namespace
