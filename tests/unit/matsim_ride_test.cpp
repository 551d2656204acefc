// matsim's rides against the analysis: the strides of a gait at a known stride frequency are
// found and counted, and the mean load of a ride agrees with the weight matsim rides with. The
// images go the way a reader's would: raw values, the calibration's kPa, a tare from the
// unloaded mat before the rider mounts.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "calibration.h"
#include "image_generator.h"
#include "load_check.h"
#include "options.h"
#include "regions.h"
#include "strides.h"

namespace {

using matsim::Gait;

constexpr double FPS = 25.0;
constexpr std::uint64_t MOUNT_AT = 50;                                // 2 s of unloaded mat
constexpr std::uint64_t RIDE_FROM = MOUNT_AT + matsim::MOUNT_IMAGES;  // seated fully
constexpr double CONTACT_KPA = 0.5;

struct RideResult {
    matimage::Strides strides;
    double mean_load_n = 0;  // over the complete strides (at halt: over the whole ride)
    double span_s = 0;
};

double gen_weight() {
    return (matsim::RIDER_KG + matsim::SADDLE_KG) * matsim::GRAVITY;
}

RideResult ride(Gait gait, double stride_hz, double seconds, std::uint64_t from = RIDE_FROM) {
    const matsim::ImageGenerator gen(3, MOUNT_AT, {gait, stride_hz, FPS});
    const matimage::Calibration &cal = matsim::simulated_calibration();
    auto kpa = [&](std::uint64_t i) {
        const matsim::Image img = gen.frame(i);
        matimage::Frame f;
        std::copy(img.begin(), img.end(), f.begin());
        return matimage::to_units(f, &cal);
    };
    std::array<double, matimage::CELLS> base{};
    for (std::uint64_t i = 0; i < MOUNT_AT; ++i) {
        const auto v = kpa(i);
        for (int c = 0; c < matimage::CELLS; ++c)
            base[c] += v[c] / MOUNT_AT;
    }
    matimage::LoadSignal signal;
    std::vector<std::pair<std::uint64_t, double>> totals;
    const auto frames = static_cast<std::uint64_t>(seconds * FPS);
    for (std::uint64_t i = from; i < from + frames; ++i) {
        auto v = kpa(i);
        for (int c = 0; c < matimage::CELLS; ++c)
            v[c] = std::max(0.0, v[c] - base[c]);
        const matimage::RegionTable t =
            matimage::compute_regions(v, matimage::RegionGrid{}, CONTACT_KPA, 30.0, &cal);
        double shares = 0;
        for (const matimage::RegionFigures &g : t.regions)
            shares += g.share_pct;
        EXPECT_NEAR(shares, 100.0, 1e-9) << "image " << i;
        const auto t_us = static_cast<std::uint64_t>(std::llround(i / FPS * 1e6));
        signal.add(t_us, t.total_load);
        totals.emplace_back(t_us, t.total_load);
    }
    RideResult r;
    r.strides = matimage::find_strides(signal);
    r.span_s = static_cast<double>(signal.times().back() - signal.times().front()) * 1e-6;
    const std::vector<std::uint64_t> &marks = r.strides.marks_us;
    double sum = 0;
    int n = 0;
    for (const auto &[t, load] : totals) {
        if (marks.size() >= 2 && (t < marks.front() || t >= marks.back())) continue;
        sum += load;
        ++n;
    }
    r.mean_load_n = sum / n;
    return r;
}

TEST(MatsimRide, StridesOfAKnownPeriodAreCounted) {
    struct Case {
        Gait gait;
        double hz;
        std::uint64_t from = RIDE_FROM;
    };
    for (const Case c : {Case{Gait::TROT, 1.4}, Case{Gait::TROT, 2.2}, Case{Gait::WALK, 0.9},
                         Case{Gait::CANTER, 1.7}, Case{Gait::TROT, 0.0},
                         Case{Gait::TROT, 1.4, MOUNT_AT}}) {  // the ride taken from the mount on
        const double hz = c.hz > 0 ? c.hz : matsim::default_stride_hz(c.gait);
        SCOPED_TRACE(std::string(matsim::gait_name(c.gait)) + " at " + std::to_string(hz) +
                     " from image " + std::to_string(c.from));
        const RideResult r = ride(c.gait, c.hz, 30.0, c.from);
        ASSERT_EQ(r.strides.status, matimage::StrideStatus::FOUND);
        EXPECT_NEAR(r.strides.period_s, 1.0 / hz, 0.01 / hz);
        // Each stride's highest load comes at its start (image index / fps = k / hz), so the
        // complete strides are those between the first and the last such moment in the ride.
        const double t0 = static_cast<double>(c.from) / FPS, t1 = t0 + r.span_s;
        const int truth =
            static_cast<int>(std::floor(t1 * hz)) - static_cast<int>(std::ceil(t0 * hz));
        EXPECT_LE(std::abs(r.strides.count - truth), 1) << r.strides.count << " of " << truth;
        EXPECT_NEAR(r.strides.strides_spanned, r.span_s * hz, 0.5);
        EXPECT_LT(r.strides.duration_cv_pct, 2.0);
        // Each stride's peak is its main beat, at phase 0.
        const double beat = matsim::gait_pose(c.gait, 0.0).load * gen_weight();
        EXPECT_NEAR(r.strides.peak_load_mean, beat, 0.05 * beat);
    }
    const RideResult halt = ride(Gait::HALT, 0.0, 30.0);
    EXPECT_EQ(halt.strides.status, matimage::StrideStatus::NO_RHYTHM);
}

TEST(MatsimRide, TheMeanLoadIsTheWeightMatsimRidesWith) {
    for (Gait g : {Gait::HALT, Gait::WALK, Gait::TROT, Gait::CANTER}) {
        SCOPED_TRACE(matsim::gait_name(g));
        const matsim::ImageGenerator gen(3, MOUNT_AT, {g, 0.0, FPS});
        EXPECT_NEAR(gen.weight_n(), (matsim::RIDER_KG + matsim::SADDLE_KG) * 9.80665, 1e-9);
        const RideResult r = ride(g, 0.0, 20.0);
        const matimage::LoadCheck check =
            matimage::check_load(r.mean_load_n, true, matsim::RIDER_KG, matsim::SADDLE_KG);
        EXPECT_EQ(check.verdict, matimage::LoadVerdict::AGREES) << check.deviation_pct << " %";
        EXPECT_LT(std::abs(check.deviation_pct), 5.0) << r.mean_load_n << " N";
    }
    // The rider of old carries no stated weight.
    EXPECT_EQ(matsim::ImageGenerator(3).weight_n(), 0.0);
}

TEST(MatsimRide, GaitOptions) {
    struct Case {
        std::vector<const char *> args;
        bool ok;
        Gait gait;
        double hz;
    };
    const Case cases[] = {
        {{"matsim"}, true, Gait::NONE, 0.0},
        {{"matsim", "--gait", "trot"}, true, Gait::TROT, 0.0},
        {{"matsim", "--gait=canter", "--stride-hz", "1.9"}, true, Gait::CANTER, 1.9},
        {{"matsim", "--gait", "halt"}, true, Gait::HALT, 0.0},
        {{"matsim", "--gait", "walk", "--stride-hz=0.5"}, true, Gait::WALK, 0.5},
        {{"matsim", "--gait", "gallop"}, false, Gait::NONE, 0.0},
        {{"matsim", "--gait", "Trot"}, false, Gait::NONE, 0.0},
        {{"matsim", "--gait", "trot", "--stride-hz", "0.4"}, false, Gait::NONE, 0.0},
        {{"matsim", "--gait", "trot", "--stride-hz", "3.5"}, false, Gait::NONE, 0.0},
        {{"matsim", "--gait", "trot", "--stride-hz", "1.4x"}, false, Gait::NONE, 0.0},
        {{"matsim", "--stride-hz", "1.4"}, false, Gait::NONE, 0.0},
        {{"matsim", "--gait", "halt", "--stride-hz", "1.4"}, false, Gait::NONE, 0.0},
        {{"matsim", "--ride", "walk:20,trot:20"}, true, Gait::WALK, 0.0},
        {{"matsim", "--ride", "trot:20", "--gait", "trot"}, false, Gait::NONE, 0.0},
        {{"matsim", "--ride", "walk:20,trot:20", "--stride-hz", "1.4"}, false, Gait::NONE, 0.0},
    };
    for (const Case &c : cases) {
        matsim::Options opt;
        std::string err;
        const bool ok =
            matsim::parse_options(static_cast<int>(c.args.size()), c.args.data(), opt, err);
        std::string line;
        for (const char *a : c.args)
            line += std::string(a) + " ";
        EXPECT_EQ(ok, c.ok) << line << err;
        if (!ok) {
            EXPECT_FALSE(err.empty());
            continue;
        }
        EXPECT_EQ(opt.mat.gait, c.gait) << line;
        EXPECT_EQ(opt.mat.stride_hz, c.hz) << line;
    }
}

// A ride plan: its legs one after the other, each told as ridden; bad plans name the leg.
TEST(MatsimRide, RidePlan) {
    std::vector<matsim::RideLeg> plan;
    std::string err;
    ASSERT_TRUE(matsim::parse_ride_plan("halt:5,walk:20.5,trot:20", plan, err)) << err;
    const matsim::ImageGenerator gen(3, 0, {Gait::NONE, 0.0, FPS, plan});
    const auto legs = gen.legs();
    ASSERT_EQ(legs.size(), 3u);
    struct Want {
        Gait gait;
        double stride_s, from_s, to_s;
    };
    const Want want[] = {
        {Gait::HALT, 0, 0, 5}, {Gait::WALK, 1 / 0.9, 5, 25.5}, {Gait::TROT, 1 / 1.4, 25.5, -1}};
    for (size_t i = 0; i < legs.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(legs[i].gait, want[i].gait);
        EXPECT_NEAR(legs[i].stride_s, want[i].stride_s, 1e-9);
        EXPECT_NEAR(legs[i].from_s, want[i].from_s, 1e-9);
        EXPECT_NEAR(legs[i].to_s, want[i].to_s, 1e-9);
    }
    // A leg's first image (the first at or after its time) is its gait's highest load (phase 0):
    // the trot's first at 25.5 s is much heavier than the walk's last.
    auto load = [&](std::uint64_t i) {
        double sum = 0;
        for (double v : gen.pressures(i))
            sum += v;
        return sum;
    };
    EXPECT_GT(load(638), 1.3 * load(637));  // 25.5 s is image 637.5
    for (const char *bad : {"", "walk", "walk:0", "walk:-3", "gallop:5", "walk:5,",
                            "walk:5,,trot:5", "walk:5;trot:5", "walk:86401"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(matsim::parse_ride_plan(bad, plan, err));
        EXPECT_NE(err.find("leg"), std::string::npos) << err;
    }
    std::string many = "walk:1";
    for (size_t i = 1; i < matsim::MAX_RIDE_LEGS; ++i)
        many += ",trot:1";
    EXPECT_TRUE(matsim::parse_ride_plan(many, plan, err)) << err;
    EXPECT_FALSE(matsim::parse_ride_plan(many + ",walk:1", plan, err));
}

}  // namespace
