// A ride through matd as a process: matsim trots at a known stride with a known weight, matd
// (calibrated, tared on the unloaded mat) records it with a segment tapped, the ride belongs to a
// fitting whose rider and saddle carry their weights, and the analysis of the segment finds the
// stride and the weight again.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>

#include "eventually.h"
#include "matd_harness.h"
#include "portscout_harness.h"
#include "private_dev.h"

namespace {

using matdtest::http;
using matdtest::json;
using matdtest::Matd;
using pstest::Mat;
using testsupport::TempDir;

TEST(MatdRide, ASegmentOfATrotGivesItsStrideAndWeight) {
    PRIVATE_DEV_OR_SKIP(dev);
    TempDir tmp;
    ASSERT_EQ(mkdir(tmp.file("rec").c_str(), 0755), 0);
    testsupport::Process cal(
        {testsupport::bin("matsim"), "--write-calibration", tmp.file("mat.cal")});
    ASSERT_TRUE(cal.wait(20).has_value());
    Matd matd({"--record-dir", tmp.file("rec"), "--state-dir", tmp.file("state"), "--calibration",
               tmp.file("mat.cal")});
    const uint16_t port = matd.port();
    // The rider mounts after 8 s: time for the tare on the unloaded mat.
    Mat m("ttyACM0", {"--baud", "230400", "--gait", "trot", "--mount-after", "8"});
    ASSERT_TRUE(matdtest::streaming(matd.wait_mat("ttyACM0", matdtest::streaming, 90)))
        << matd.log();
    ASSERT_EQ(http(port, "POST", "/api/mats/ttyACM0/tare", R"({"frames":25})").status, 200);
    const json tared = matd.wait_mat(
        "ttyACM0", [](const json &j) { return j["tare"]["state"] == "on"; }, 20);
    ASSERT_EQ(tared["tare"]["state"], "on") << tared.dump();
    ASSERT_LT(tared["metrics"]["total"].get<double>(), 100.0) << "tared under load";
    const json mounted = matd.wait_mat(
        "ttyACM0", [](const json &j) { return j["metrics"]["total"].get<double>() > 500; }, 30);
    ASSERT_GT(mounted["metrics"]["total"].get<double>(), 500.0);

    // The fitting: a 75 kg rider on a 12 kg saddle, as matsim rides.
    auto made = [&](const char *path, const json &body) {
        auto r = http(port, "POST", path, body.dump());
        EXPECT_EQ(r.status, 201) << path << " " << r.body;
        return r.j()["id"].get<int64_t>();
    };
    const int64_t rider = made("/api/riders", {{"name", "Lisa"}, {"weight_kg", 75}});
    const int64_t saddle = made("/api/saddles", {{"make", "A"}, {"weight_kg", 12}});
    const int64_t fitting = made("/api/fittings", {{"date", "2026-12-19"}, {"rider_id", rider}});

    auto start = http(port, "POST", "/api/mats/ttyACM0/recording", R"({"action":"start"})");
    ASSERT_EQ(start.status, 200) << start.body;
    const std::string id = start.j()["id"];
    ASSERT_EQ(http(port, "POST", "/api/fittings/" + std::to_string(fitting) + "/recordings",
                   json{{"recording", id}, {"saddle_id", saddle}}.dump())
                  .status,
              200);
    auto tap = http(port, "POST", "/api/mats/ttyACM0/segment", R"({"label":"sitting_trot"})");
    ASSERT_EQ(tap.status, 200) << tap.body;
    const int64_t segment = tap.j()["open"]["id"];
    ASSERT_TRUE(testsupport::eventually(
        [&] {
            auto r = http(port, "GET", "/api/recordings/" + id).j();
            return r["images"] >= 300;  // 12 s at 25 per second
        },
        60));
    ASSERT_EQ(http(port, "POST", "/api/mats/ttyACM0/recording", R"({"action":"stop"})").status,
              200);

    auto r =
        http(port, "GET", "/api/recordings/" + id + "/analysis?segment=" + std::to_string(segment));
    ASSERT_EQ(r.status, 200) << r.body;
    const json a = r.j();
    EXPECT_EQ(a["unit"], "kPa");
    EXPECT_EQ(a["segment"]["label"], "sitting_trot");
    EXPECT_FALSE(a["segment"]["to_s"].is_null());  // closed when the recording stopped
    const json &s = a["strides"];
    ASSERT_EQ(s["status"], "ok") << a.dump();
    EXPECT_NEAR(s["period_s"].get<double>(), 1 / 1.4, 0.01);
    // Complete strides, from one stride's peak to the next: a segment spanning S periods holds
    // floor(S) - 1 or floor(S) of them, as its start falls; the count is right within one stride.
    const double spanned = a["duration_s"].get<double>() * 1.4;
    EXPECT_GE(s["count"].get<double>(), std::floor(spanned) - 2);
    EXPECT_LE(s["count"].get<double>(), std::floor(spanned) + 1);
    const json &c = a["load_check"];
    EXPECT_EQ(c["rider_kg"], 75.0);
    EXPECT_EQ(c["saddle_kg"], 12.0);
    EXPECT_EQ(c["verdict"], "agrees") << c;
    EXPECT_LT(std::abs(c["deviation_pct"].get<double>()), 10.0) << c;
    double shares = 0;
    for (const json &g : a["regions"]["mean"]["regions"])
        shares += g["share_pct"].get<double>();
    EXPECT_NEAR(shares, 100.0, 0.05);
}

}  // namespace
