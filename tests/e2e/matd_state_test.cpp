// What matd keeps and tells about a mat over time: a tare that holds across matd's restarts,
// a mat that goes quiet while its padstream runs, the replay a reconnecting client gets.
#include <gtest/gtest.h>
#include <unistd.h>

#include "eventually.h"
#include "matd_harness.h"
#include "portscout_harness.h"

namespace {

using matdtest::EventStream;
using matdtest::http;
using matdtest::json;
using matdtest::Matd;
using matdtest::streaming;
using pstest::Mat;
using testsupport::TempDir;

TEST(MatdState, TareHoldsAcrossARestartAndAnEmptyMatShowsNoContact) {
    PRIVATE_DEV_OR_SKIP(dev);
    TempDir tmp;
    {
        testsupport::Process cal(
            {testsupport::bin("matsim"), "--write-calibration", tmp.file("cal.txt")});
        ASSERT_TRUE(cal.wait(20).has_value());
    }
    const std::vector<std::string> opts{"--state-dir", tmp.file("state"), "--calibration",
                                        tmp.file("cal.txt")};
    // The rider never mounts: an empty mat, noise only.
    Mat m("ttyACM0", {"--baud", "230400", "--mount-after", "86400"});
    json before;
    {
        Matd matd(opts);
        ASSERT_TRUE(streaming(matd.wait_mat("ttyACM0", streaming, 90))) << matd.log();
        EXPECT_EQ(http(matd.port(), "GET", "/api/mats/ttyACM0").j()["tare"],
                  json::parse(R"({"state":"off","frames":0,"taken":null})"));
        ASSERT_EQ(http(matd.port(), "POST", "/api/mats/ttyACM0/tare", R"({"frames":10})").status,
                  200);
        before = matd.wait_mat(
            "ttyACM0", [](const json &j) { return j["tare"]["state"] == "on"; }, 20);
        ASSERT_EQ(before["tare"]["state"], "on") << before.dump();
        EXPECT_EQ(before["tare"]["frames"], 10);
        EXPECT_TRUE(before["tare"]["taken"].is_string());
        EXPECT_EQ(before["calibrated"], true);
        // Every image has its seq, those of the tare as well.
        auto img = http(matd.port(), "GET", "/api/mats/ttyACM0/image").j();
        json now = http(matd.port(), "GET", "/api/mats/ttyACM0").j();
        EXPECT_LE(img["seq"].get<uint64_t>(), now["images"].get<uint64_t>());
        EXPECT_GE(img["seq"].get<uint64_t>() + 5, now["images"].get<uint64_t>());
    }
    Matd matd(opts);
    json after = matd.wait_mat("ttyACM0", streaming, 90);
    ASSERT_TRUE(streaming(after)) << matd.log();
    EXPECT_EQ(after["tare"], before["tare"]);
    // Tared noise of an empty mat is no contact, and there is no centre of pressure.
    for (int k = 0; k < 25; ++k) {
        auto img = http(matd.port(), "GET", "/api/mats/ttyACM0/image").j();
        ASSERT_TRUE(img.contains("metrics")) << img.dump();
        EXPECT_EQ(img["unit"], "kPa");
        EXPECT_EQ(img["metrics"]["units"]["load"], "N");
        EXPECT_EQ(img["metrics"]["contact_cells"], 0) << img["metrics"].dump();
        EXPECT_TRUE(img["metrics"]["cop"].is_null());
        usleep(40000);
    }
    // Cleared on request only, and then for good.
    ASSERT_EQ(http(matd.port(), "POST", "/api/mats/ttyACM0/tare", R"({"frames":0})").status, 200);
    EXPECT_EQ(http(matd.port(), "GET", "/api/mats/ttyACM0").j()["tare"]["state"], "off");
    EXPECT_FALSE(testsupport::file_exists(tmp.file("state/tares/ttyACM0")));
}

// A mat that goes quiet while its padstream runs is stalled, not streaming.
TEST(MatdState, AMatThatGoesQuietIsStalled) {
    PRIVATE_DEV_OR_SKIP(dev);
    Matd matd;
    Mat m("ttyACM0", {"--baud", "230400", "--silent-after", "3"});
    ASSERT_TRUE(streaming(matd.wait_mat("ttyACM0", streaming, 90))) << matd.log();
    json st = matd.wait_mat(
        "ttyACM0", [](const json &j) { return j.is_object() && j["state"] == "stalled"; }, 30);
    ASSERT_EQ(st["state"], "stalled") << st.dump();
    EXPECT_GE(st["last_image_age_s"].get<double>(), 3.0);
    EXPECT_EQ(st["fps"], 0.0);
    EXPECT_TRUE(st["reason"].is_string());
    EXPECT_TRUE(matd.wait_log("ttyACM0: stalled", 5));
}

// A client away for 4.5 s (112 images at 25 a second, more than its queue of 64 holds) gets
// every image it missed on reconnecting, in order and none twice, and the live ones after.
TEST(MatdState, AReconnectAfterFourAndAHalfSecondsGetsEveryImageItMissed) {
    PRIVATE_DEV_OR_SKIP(dev);
    TempDir tmp;
    Matd matd;
    Mat m("ttyACM0", {"--baud", "230400", "--images", tmp.file("sent.txt")});
    ASSERT_TRUE(streaming(matd.wait_mat("ttyACM0", streaming, 90))) << matd.log();
    uint64_t last = 0;
    {
        EventStream s(matd.port(), "/api/mats/ttyACM0/stream");
        ASSERT_EQ(s.status(), 200);
        for (int k = 0; k < 10; ++k) {
            auto e = s.next_of("image", 20);
            ASSERT_TRUE(e);
            last = std::stoull(e->id);
        }
    }
    usleep(4500000);
    EventStream s(matd.port(), "/api/mats/ttyACM0/stream",
                  {{"Last-Event-ID", std::to_string(last)}});
    ASSERT_EQ(s.status(), 200);
    std::vector<std::vector<int>> got;
    for (uint64_t want = last + 1; want <= last + 160; ++want) {
        auto e = s.next_of("image", 20);
        ASSERT_TRUE(e) << "image " << want << " did not come";
        ASSERT_EQ(e->id, std::to_string(want));
        got.push_back(matdtest::image_values(json::parse(e->data)));
    }
    EXPECT_TRUE(matdtest::consecutive_in(got, tmp.file("sent.txt")));
}

}  // namespace
