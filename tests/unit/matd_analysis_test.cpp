// matd's analysis of recordings through the API, on record files of matsim rides of known truth
// written as matd writes them (calibrated, tared, times from the first image): strides, the load
// check, regions, segments, the comparison with its region differences, and the live image's
// regions. The numbers are the image library's: padview --summary gives the same for the same
// file and segment.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "api.h"
#include "files.h"
#include "fitting_store.h"
#include "image_generator.h"
#include "json_view.h"
#include "recorder.h"
#include "recording_analysis.h"
#include "regions.h"
#include "ride_analysis.h"
#include "tare.h"
#ifdef MAT_HAVE_PADVIEW
#include "ride_summary.h"
#endif

namespace {

using namespace matd;
using nlohmann::json;

constexpr int TARE = 50;  // images of the unloaded mat, not written
constexpr double FPS = 25.0;

// A record file as matd writes it: the tare's baseline in the header, the values less it, the
// times from the first image written. The ride's image i is at (i - TARE) / FPS s in the file.
void write_ride(const std::string &path, const matsim::Ride &ride, int images) {
    const matsim::ImageGenerator gen(5, TARE, ride);
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    matimage::RecordWriter w(f);
    matimage::RecordHeader h;
    h.tare = TARE;
    h.calibration = &matsim::simulated_calibration();
    h.start = "2026-12-19T17:00:00Z";
    w.set_header(h);
    w.write_meta("mat", "ttyACM0");
    matimage::Tare tare(TARE);
    for (int i = 0; i < images; ++i) {
        const matsim::Image img = gen.frame(static_cast<uint64_t>(i));
        matimage::Frame fr;
        std::copy(img.begin(), img.end(), fr.begin());
        if (!tare.apply(fr)) {
            if (!tare.collecting()) w.write_baseline(tare.baseline());
            continue;
        }
        w.write_frame(static_cast<uint64_t>(i - TARE) * 40000, fr, matimage::Layout::A);
    }
    ASSERT_EQ(fclose(f), 0);
}

struct NoControl : MatControl {
    bool send_line(const std::string &, std::string_view, std::string &) override { return false; }
};

struct FakeFacts : RideFacts {
    RideWeights w;
    std::map<int64_t, SegmentRange> segments;
    RideWeights weights(const std::string &) override { return w; }
    bool segment(const std::string &rec, int64_t id, SegmentRange &out) override {
        auto it = segments.find(id);
        if (it == segments.end() || it->second.recording != rec) return false;
        out = it->second;
        return true;
    }
};

const char *const TROT = "ttyACM0-20261219T170000Z";
const char *const RIDE = "ttyACM0-20261219T171000Z";  // walk 0-18 s, trot from 18 s

struct AnalysisFixture : ::testing::Test {
    testsupport::TempDir dir;
    Board board{10};
    NoControl control;
    FakeFacts facts;
    std::unique_ptr<Recorder> rec;
    std::unique_ptr<Api> api;

    void SetUp() override {
        // A trot at 1.4 strides per second, 40 s; walk:20,trot:22 (the file begins 2 s in).
        write_ride(dir.file(std::string(TROT) + ".csv"), {matsim::Gait::TROT, 1.4, FPS}, 1050);
        write_ride(
            dir.file(std::string(RIDE) + ".csv"),
            {matsim::Gait::NONE, 0, FPS, {{matsim::Gait::WALK, 20}, {matsim::Gait::TROT, 22}}},
            1050);
        Options opt;
        opt.record_dir = dir.path();
        rec = std::make_unique<Recorder>(opt, board);
        std::string error;
        ASSERT_TRUE(rec->ok(error)) << error;
        ApiConfig cfg;
        cfg.version = "9.9.9";
        api = std::make_unique<Api>(board, control, rec.get(), cfg);
        api->set_ride_facts(&facts);
        facts.w = {matsim::RIDER_KG, matsim::SADDLE_KG};
        facts.segments[7] = {7, RIDE, "trot", 18.0, std::nullopt};
        facts.segments[8] = {8, RIDE, "walk", 1.0, 18.0};
    }
    json get(const std::string &target, unsigned want = 200) {
        ApiRequest r;
        r.method = "GET";
        r.target = target;
        ApiReply reply = api->handle(r);
        EXPECT_EQ(reply.status, want) << target << " " << reply.body;
        return json::parse(reply.body);
    }
};

double shares(const json &table) {
    double sum = 0;
    for (const json &r : table["regions"])
        sum += r["share_pct"].get<double>();
    return sum;
}

TEST_F(AnalysisFixture, ATrotGivesItsStridesWeightAndRegions) {
    const json j = get(std::string("/api/recordings/") + TROT + "/analysis");
    EXPECT_EQ(j["unit"], "kPa");
    EXPECT_EQ(j["images"], 1000);
    EXPECT_TRUE(j["segment"].is_null());
    const json &s = j["strides"];
    ASSERT_EQ(s["status"], "ok") << s;
    EXPECT_NEAR(s["period_s"].get<double>(), 1 / 1.4, 0.007);
    // 40 s at 1.4 per second: 56 strides spanned, all but the pieces at the ends complete.
    const double spanned = j["duration_s"].get<double>() * 1.4;
    EXPECT_GE(s["count"].get<double>(), spanned - 2);
    EXPECT_LE(s["count"].get<double>(), spanned);
    EXPECT_EQ(s["load_unit"], "N");
    // The weights come from the fitting; the mat reads within ±10 % (here a few percent).
    const json &c = j["load_check"];
    EXPECT_EQ(c["verdict"], "agrees") << c;
    EXPECT_NEAR(c["expected_n"].get<double>(), 853.2, 0.05);
    EXPECT_LT(std::abs(c["measured_n"].get<double>() - 853.2), 853.2 * 0.03) << c;
    EXPECT_EQ(c["rider_kg"], 75.0);
    EXPECT_EQ(c["saddle_kg"], 12.0);
    // Regions over the strides, shares adding up to 100 %, and the library's figures on the same
    // file.
    EXPECT_EQ(j["regions_basis"], "strides");
    matimage::RideOptions o;
    matimage::RideAnalysis lib(o);
    matimage::analyse_text(lib, testsupport::read_file(dir.file(std::string(TROT) + ".csv")));
    const matimage::RegionTable mean = lib.mean_regions(), peak = lib.peak_regions();
    for (const char *which : {"mean", "peak"}) {
        SCOPED_TRACE(which);
        const json &t = j["regions"][which];
        const matimage::RegionTable &want = std::string(which) == "mean" ? mean : peak;
        EXPECT_EQ(t["units"]["load"], "N");
        EXPECT_EQ(t["area_above"]["value"], 20.0);
        ASSERT_EQ(t["regions"].size(), 9u);
        EXPECT_NEAR(shares(t), 100.0, 0.05);
        for (size_t i = 0; i < 9; ++i) {
            const json &r = t["regions"][i];
            const matimage::RegionFigures &g = want.regions[i];
            EXPECT_EQ(r["row"], g.row_band);
            EXPECT_EQ(r["col"], g.col_band);
            for (auto [key, v] : {std::pair{"load", g.load}, std::pair{"share_pct", g.share_pct},
                                  std::pair{"mean", g.mean}, std::pair{"peak", g.peak},
                                  std::pair{"above_area", g.above_area}})
                EXPECT_NEAR(r[key].get<double>(), v, 0.005) << i << " " << key;
        }
    }
    EXPECT_EQ(j["maps"]["mean"].size(), 448u);
    EXPECT_EQ(j["maps"]["stride_peak"].size(), 448u);
}

TEST_F(AnalysisFixture, ASegmentIsItsTimeRangeAlone) {
    const std::string base = std::string("/api/recordings/") + RIDE + "/analysis";
    struct Case {
        std::string query;
        double period_s;
        double images;
    };
    for (const Case &c : {Case{"?segment=7", 1 / 1.4, 22 * 25},  // 18 s to the end (40 s)
                          Case{"?segment=8", 1 / 0.9, 17 * 25 + 1},
                          Case{"?from_s=20&to_s=38", 1 / 1.4, 18 * 25 + 1},
                          Case{"?from_s=1&to_s=17", 1 / 0.9, 16 * 25 + 1}}) {
        SCOPED_TRACE(c.query);
        const json j = get(base + c.query);
        EXPECT_EQ(j["images"], c.images);
        ASSERT_EQ(j["strides"]["status"], "ok");
        EXPECT_NEAR(j["strides"]["period_s"].get<double>(), c.period_s, c.period_s * 0.01);
        EXPECT_EQ(j["load_check"]["verdict"], "agrees");
    }
    const json seg = get(base + "?segment=7");
    EXPECT_EQ(seg["segment"]["label"], "trot");
    EXPECT_EQ(seg["from_s"], 18.0);
    EXPECT_TRUE(seg["to_s"].is_null());  // an open segment: to the end

    // The query's weights override the fitting's; no rider's weight, no check.
    EXPECT_EQ(get(base + "?segment=7&rider_kg=150")["load_check"]["verdict"], "low");
    facts.w = {};
    const json none = get(base + "?segment=7");
    EXPECT_EQ(none["load_check"]["verdict"], "no-weight");
    EXPECT_TRUE(none["load_check"]["expected_n"].is_null());

    // Another grid and threshold; the table says so.
    const json g = get(base + "?grid=4x2&area_above=30");
    EXPECT_EQ(g["regions"]["mean"]["regions"].size(), 8u);
    EXPECT_EQ(g["regions"]["mean"]["area_above"]["value"], 30.0);

    // Bad questions name what is wrong.
    for (const char *bad :
         {"?grid=0x3", "?grid=3by3", "?grid=29x3", "?area_above=-1", "?from_s=-1",
          "?from_s=10&to_s=5", "?segment=7&from_s=1", "?rider_kg=1001", "?saddle_kg=x"})
        get(base + bad, 400);
    get(base + "?segment=99", 404);
    get(base + "?segment=x", 404);
    get("/api/recordings/nothing/analysis", 404);
}

TEST_F(AnalysisFixture, CompareGivesEachSidesRegionsAndTheirDifference) {
    const json j =
        get(std::string("/api/compare?a=") + RIDE + "&b=" + RIDE + "&a_segment=8&b_segment=7");
    EXPECT_EQ(j["a"]["segment"]["label"], "walk");
    EXPECT_EQ(j["b"]["segment"]["label"], "trot");
    EXPECT_EQ(j["a"]["load_check"]["verdict"], "agrees");
    EXPECT_EQ(j["b"]["load_check"]["verdict"], "agrees");
    const json &d = j["regions_diff"];
    EXPECT_EQ(d["units"]["share_pct"], "percentage points");
    ASSERT_EQ(d["regions"].size(), 9u);
    double share_sum = 0;
    for (size_t i = 0; i < 9; ++i) {
        for (const char *key : {"load", "share_pct", "mean", "peak", "above_area"}) {
            const double a = j["a"]["regions"]["regions"][i][key].get<double>();
            const double b = j["b"]["regions"]["regions"][i][key].get<double>();
            EXPECT_NEAR(d["regions"][i][key].get<double>(), b - a, 0.011) << i << " " << key;
        }
        share_sum += d["regions"][i]["share_pct"].get<double>();
    }
    EXPECT_NEAR(share_sum, 0.0, 0.1);  // shares move between regions, their sum stays 100 %
    // The sides' maps are their segments': the trot's peak map is above the walk's.
    EXPECT_GT(j["b"]["metrics"]["peak"].get<double>(), j["a"]["metrics"]["peak"].get<double>());

    // Without segments the answer is the whole recordings', as before.
    const json whole = get(std::string("/api/compare?a=") + TROT + "&b=" + RIDE);
    EXPECT_TRUE(whole["a"]["segment"].is_null());
    EXPECT_NEAR(shares(whole["a"]["regions"]), 100.0, 0.05);
    get(std::string("/api/compare?a=") + TROT + "&b=" + RIDE + "&b_segment=42", 404);
    get(std::string("/api/compare?a=") + TROT + "&b=" + RIDE + "&grid=1x0", 400);
}

#ifdef MAT_HAVE_PADVIEW
// padview --summary's text and matd's JSON from the same file and segment: the same numbers.
TEST_F(AnalysisFixture, PadviewSummaryGivesTheSameNumbers) {
    const json j =
        get(std::string("/api/recordings/") + RIDE + "/analysis?from_s=20&to_s=38&grid=3x3");
    padview::SummaryOptions o;
    o.from_s = 20;
    o.to_s = 38;
    o.rider_kg = matsim::RIDER_KG;
    o.saddle_kg = matsim::SADDLE_KG;
    padview::RideSummary s(o);
    matimage::analyse_text(s, testsupport::read_file(dir.file(std::string(RIDE) + ".csv")));
    char *buf = nullptr;
    size_t len = 0;
    FILE *out = open_memstream(&buf, &len);
    s.write(out, "ride.csv");
    fclose(out);
    const std::string summary(buf, len);
    free(buf);
    auto after = [&](const std::string &key) {
        const size_t p = summary.find(key);
        return p == std::string::npos ? NAN
                                      : std::strtod(summary.c_str() + p + key.size(), nullptr);
    };
    EXPECT_EQ(after("images: "), j["images"].get<double>()) << summary;
    EXPECT_NEAR(after("period "), j["strides"]["period_s"].get<double>(), 0.0005);
    EXPECT_EQ(after("Strides: "), j["strides"]["count"].get<double>());
    EXPECT_NEAR(after("measured "), j["load_check"]["measured_n"].get<double>(), 0.05);
    EXPECT_NEAR(after("load: mean "), j["load"]["mean"].get<double>(), 0.05);
    // The region rows: load and share as printed (to 0.1).
    const json &regions = j["regions"]["mean"]["regions"];
    const char *names[] = {"front left",  "front middle",  "front right",
                           "middle left", "middle middle", "middle right",
                           "rear left",   "rear middle",   "rear right"};
    for (size_t i = 0; i < 9; ++i) {
        const size_t p = summary.find(std::string("  ") + names[i] + " ");
        ASSERT_NE(p, std::string::npos) << names[i];
        char rows[16], cols[16];
        double load = 0, share = 0;
        ASSERT_EQ(std::sscanf(summary.c_str() + p + 2 + strlen(names[i]), "%15s %15s %lf %lf", rows,
                              cols, &load, &share),
                  4);
        EXPECT_NEAR(load, regions[i]["load"].get<double>(), 0.051) << names[i];
        EXPECT_NEAR(share, regions[i]["share_pct"].get<double>(), 0.051) << names[i];
    }
}
#endif

// The fitting records' answers: the rider's and saddle's weight of the recording's fitting (a
// saddle without one: none), and its segments by id, through the API.
TEST_F(AnalysisFixture, WeightsAndSegmentsComeFromTheFittingRecords) {
    FittingStore store;
    std::string error;
    ASSERT_TRUE(store.open(dir.file("matd.db"), error)) << error;
    int64_t rider = 0, saddle = 0, bare = 0, fitting = 0;
    ASSERT_TRUE(
        store.create(Entity::RIDER, {0, {{"name", "Lisa"}, {"weight_kg", int64_t{75}}}, {}}, rider)
            .ok());
    ASSERT_TRUE(
        store.create(Entity::SADDLE, {0, {{"make", "A"}, {"weight_kg", 12.0}}, {}}, saddle).ok());
    ASSERT_TRUE(store.create(Entity::SADDLE, {0, {{"make", "B"}}, {}}, bare).ok());
    ASSERT_TRUE(store
                    .create(Entity::FITTING, {0, {{"date", "2026-12-19"}, {"rider_id", rider}}, {}},
                            fitting)
                    .ok());
    ASSERT_TRUE(store.link_recording({TROT, fitting, saddle}).ok());
    ASSERT_TRUE(store.link_recording({RIDE, fitting, bare}).ok());
    Segment trot{0, RIDE, "trot", 18.0, std::nullopt};
    ASSERT_TRUE(store.add_segment(trot, 40.0).ok());
    StoreRideFacts facts_of(store);
    api->set_ride_facts(&facts_of);

    const json c = get(std::string("/api/recordings/") + TROT + "/analysis")["load_check"];
    EXPECT_EQ(c["verdict"], "agrees") << c;
    EXPECT_EQ(c["rider_kg"], 75.0);
    EXPECT_EQ(c["saddle_kg"], 12.0);
    const json s = get(std::string("/api/recordings/") + RIDE +
                       "/analysis?segment=" + std::to_string(trot.id));
    EXPECT_EQ(s["segment"]["label"], "trot");
    EXPECT_NEAR(s["strides"]["period_s"].get<double>(), 1 / 1.4, 0.007);
    EXPECT_TRUE(s["load_check"]["saddle_kg"].is_null());  // saddle B has no weight
    EXPECT_EQ(s["load_check"]["verdict"], "high");        // the mat carries more than the rider
    // A segment of another recording is none of this one's.
    get(std::string("/api/recordings/") + TROT + "/analysis?segment=" + std::to_string(trot.id),
        404);
    EXPECT_TRUE(facts_of.weights("ttyACM9-none").rider_kg == std::nullopt);
}

// The live image carries its regions, computed once with the image text, on the default grid.
TEST(LiveRegions, TheImageTextCarriesTheLibrarysTable) {
    Image img;
    img.seq = 3;
    for (int i = 0; i < matimage::CELLS; ++i)
        img.units[i] = (i * 37) % 23 * 1.5;  // 0 .. 33 kPa, some cells unloaded
    const ImageRegions regions{0.8, 20.0};
    const json j =
        json::parse(image_json("ttyACM0", img, &matsim::simulated_calibration(), &regions));
    const matimage::RegionTable want = matimage::compute_regions(
        img.units, matimage::RegionGrid{}, 0.8, 20.0, &matsim::simulated_calibration());
    const json &t = j["regions"];
    EXPECT_EQ(t["grid"]["rows"], 3);
    EXPECT_EQ(t["units"]["area"], "cm²");
    ASSERT_EQ(t["regions"].size(), 9u);
    EXPECT_NEAR(shares(t), 100.0, 0.05);
    for (size_t i = 0; i < 9; ++i) {
        EXPECT_NEAR(t["regions"][i]["load"].get<double>(), want.regions[i].load, 0.005);
        EXPECT_NEAR(t["regions"][i]["above_area"].get<double>(), want.regions[i].above_area, 0.005);
    }
    // Without the regions asked (as before), none.
    EXPECT_FALSE(json::parse(image_json("ttyACM0", img, nullptr)).contains("regions"));
}

}  // namespace
