// matd's probes in a private /dev: side by side, a line in use left alone and listed with the
// reason, probed again at once on request (the cases that wait for a probe to give up are in
// matd_probe_slow_test.cpp).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include "matd_harness.h"
#include "portscout_harness.h"

namespace {

using matdtest::json;
using matdtest::Matd;
using matdtest::reason_of;
using matdtest::streaming;
using matdtest::unrecognised;
using pstest::Mat;

// Two mats plugged at once are probed side by side. Measured: both streaming 1.6 s after the
// plug.
TEST(MatdProbes, TwoMatsPluggedAtOnce) {
    PRIVATE_DEV_OR_SKIP(dev);
    Matd matd;
    const double plugged = matdtest::seconds_now();
    Mat a("ttyACM0", {"--baud", "230400"});
    Mat b("ttyACM1", {"--baud", "230400", "--kind", "B"});
    json ma = matd.wait_mat("ttyACM0", streaming, 60);
    json mb = matd.wait_mat("ttyACM1", streaming, 60);
    const double took = matdtest::seconds_now() - plugged;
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
    // Once the monitoring portscout's first scan is over, matd's own probe is the first on a
    // new device.
    ASSERT_TRUE(matd.wait_log("Treiber bereits geladen und geprueft.", 20)) << matd.log();
    auto silent = std::make_unique<Mat>("ttyACM0", std::vector<std::string>{"--silent"});
    auto probing = [](const json &m) {
        return reason_of(m) == "finding the line speed and the mat type";
    };
    json s = matd.wait_mat("ttyACM0", probing, 20);
    ASSERT_TRUE(probing(s)) << s.dump();
    usleep(1500000);  // the probe is well into its speeds
    silent.reset();   // unplugged: its link goes, its probe reads a hung-up line
    Mat mat("ttyACM0", {"--baud", "230400"});
    json m = matd.wait_mat("ttyACM0", streaming, 30);
    ASSERT_TRUE(streaming(m)) << m.dump();
    // The old probe's answer (a failed read) was not taken for the new device's.
    EXPECT_EQ(matd.log().find("ttyACM0: unrecognised:"), std::string::npos) << matd.log();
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
    EXPECT_NE(reason_of(s).find("in use"), std::string::npos) << s.dump();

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
