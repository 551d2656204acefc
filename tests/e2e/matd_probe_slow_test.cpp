// matd's probes in a private /dev, the cases that wait for a probe to give up (about 55 s for a
// silent device): a device which is no mat never holds up one that is; every device listed with
// its state and the reason; a mat silent at its plug found by a probe again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "matd_harness.h"
#include "portscout_harness.h"

namespace {

using matdtest::json;
using matdtest::Matd;
using matdtest::reason_of;
using matdtest::streaming;
using matdtest::unrecognised;
using pstest::Mat;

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
    const double plugged = matdtest::seconds_now();
    Mat mat("ttyACM1", {"--baud", "230400"});
    json m = matd.wait_mat("ttyACM1", streaming, 60);
    const double took = matdtest::seconds_now() - plugged;
    ASSERT_TRUE(streaming(m)) << m.dump();
    EXPECT_LT(took, 8.0) << "the mat streamed " << took << " s after its plug";
    RecordProperty("plug_to_stream_s", std::to_string(took));

    // Listed at once, while a probe runs (matd's, or the monitoring portscout's when the device
    // came during its first scan); then, once it has given up, with the reason.
    json s = listed(matd, "ttyACM0");
    ASSERT_TRUE(s.is_object()) << "the silent device is not listed";
    EXPECT_EQ(s["state"], "probing") << s.dump();
    EXPECT_TRUE(s["type"].is_null()) << s.dump();
    auto no_speed = [](const json &m) {
        return unrecognised(m) && reason_of(m).rfind("no speed found", 0) == 0;
    };
    s = matd.wait_mat("ttyACM0", no_speed, 120);
    ASSERT_TRUE(no_speed(s)) << s.dump();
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
    EXPECT_NE(reason_of(s).find("no speed found"), std::string::npos) << s.dump();
    EXPECT_EQ(s["images"], 0);
    EXPECT_TRUE(matd.wait_log("ttyACM0: unrecognised: no speed found", 5)) << matd.log();
    EXPECT_NE(matd.log().find("probed again in 10 s"), std::string::npos) << matd.log();
}

// A mat that says nothing for 20 s after its plug, then sends: found by a probe again, without a
// replug.
TEST(MatdProbes, MatSilentAtItsPlugIsFoundLater) {
    PRIVATE_DEV_OR_SKIP(dev);
    Matd matd;
    const double plugged = matdtest::seconds_now();
    Mat late("ttyACM0", {"--baud", "230400", "--silent-for", "20"});
    json s = matd.wait_mat("ttyACM0", unrecognised, 90);
    ASSERT_TRUE(unrecognised(s)) << s.dump();
    // The first probe gives up (it is still silent, or garbled at the speeds it tries later);
    // the next one finds the mat. Measured: streaming 34 s after the plug.
    json m = matd.wait_mat("ttyACM0", streaming, 150);
    ASSERT_TRUE(streaming(m)) << m.dump();
    EXPECT_GT(matdtest::seconds_now() - plugged, 20.0);
    EXPECT_EQ(m["type"], "MT_SAT_1");
    EXPECT_EQ(m["speed"], 230400);
    EXPECT_NE(matd.log().find("ttyACM0: unrecognised: "), std::string::npos);
}

}  // namespace
