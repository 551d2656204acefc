// Strides: period, count and variability on load signals built stride by stride with known
// durations, the signals without a rhythm, and the stride-averaged maps on a small fixture.
#include "strides.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace {

using matimage::LoadSignal;
using matimage::StrideStatus;

constexpr double TAU = 2 * std::numbers::pi;

// One stride's load over its phase 0..1: a main peak at phase 0 and a smaller second one.
double two_beats(double phase) {
    return 1.0 + 0.2 * std::cos(TAU * phase) + 0.35 * std::cos(2 * TAU * phase);
}
double one_beat(double phase) {
    return 1.0 + 0.4 * std::cos(TAU * phase);
}

struct Built {
    LoadSignal signal;
    std::vector<double> durations;  // the strides as built
    int complete = 0;               // strides with both their peaks (phase 0) in the signal
    double span_s = 0;
};

// Strides of the given durations one after the other, sampled at fps, load `weight` times the
// pattern plus noise; every `drop`-th image lost (0: none).
Built build(const std::vector<double> &durations, double (*pattern)(double), double fps,
            double weight, double noise, int drop = 0, double start_phase = 0.3,
            double mount_s = 0) {
    Built b;
    b.durations = durations;
    std::mt19937 rng(7);
    std::normal_distribution<double> n(0.0, noise);
    double stride_start = -start_phase * durations[0];
    size_t k = 0;
    for (uint64_t i = 0;; ++i) {
        const double t = static_cast<double>(i) / fps;
        while (k < durations.size() && t >= stride_start + durations[k])
            stride_start += durations[k++];
        if (k == durations.size()) break;
        b.span_s = t;
        if (drop > 0 && i % static_cast<uint64_t>(drop) == 0) continue;
        const double phase = (t - stride_start) / durations[k];
        const double mounted = mount_s > 0 ? std::min(1.0, t / mount_s) : 1.0;
        b.signal.add(static_cast<uint64_t>(std::llround(t * 1e6)),
                     mounted * weight * pattern(phase) + n(rng));
    }
    double start = -start_phase * durations[0];
    int peaks = 0;
    for (double d : durations) {
        if (start >= 0 && start <= b.span_s) ++peaks;
        start += d;
    }
    b.complete = peaks - 1;
    return b;
}

std::vector<double> even(double period, int n) {
    return std::vector<double>(static_cast<size_t>(n), period);
}

TEST(Strides, PeriodCountAndVariabilityOfSteadyRides) {
    struct Case {
        const char *what;
        std::vector<double> durations;
        double (*pattern)(double);
        double fps;
        int drop;
        double cv_within;          // percentage points: marks carry the noise and the sampling
        double mount_s = 0;        // the load rises from 0 over this long first
        double start_phase = 0.3;  // of the first stride, at the first image
    };
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> jitter(-0.04, 0.04);
    std::vector<double> uneven;
    for (int i = 0; i < 40; ++i)
        uneven.push_back(0.7 * (1.0 + jitter(rng)));
    const Case cases[] = {
        {"trot, two beats a stride", even(0.714, 42), two_beats, 25, 0, 1.0},
        {"canter, one beat", even(0.55, 60), one_beat, 25, 0, 1.0},
        {"walk, slow", even(1.1, 30), two_beats, 25, 0, 1.0},
        {"trot at 50 images/s", even(0.714, 42), two_beats, 50, 0, 1.0},
        {"trot with every 7th image lost", even(0.714, 42), two_beats, 25, 7, 2.0},
        {"strides of +-4 % duration", uneven, two_beats, 25, 0, 1.0},
        // The first stride's main beat comes early in the mount, its weaker second beat later,
        // when more weight is on: the first period's highest load is the wrong beat.
        {"trot, the rider mounting over the first second", even(0.714, 42), two_beats, 25, 0, 2.0,
         1.0, 0.86},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Built b =
            build(c.durations, c.pattern, c.fps, 900.0, 5.0, c.drop, c.start_phase, c.mount_s);
        const matimage::Strides s = matimage::find_strides(b.signal);
        ASSERT_EQ(s.status, StrideStatus::FOUND);
        double mean = 0, ss = 0;
        for (double d : b.durations)
            mean += d;
        mean /= static_cast<double>(b.durations.size());
        for (double d : b.durations)
            ss += (d - mean) * (d - mean);
        const double cv = std::sqrt(ss / static_cast<double>(b.durations.size() - 1)) / mean * 100;
        EXPECT_NEAR(s.period_s, mean, 0.02 * mean);
        EXPECT_LE(std::abs(s.count - b.complete), 1) << s.count << " of " << b.complete;
        EXPECT_NEAR(s.strides_spanned, b.span_s / mean, 0.02 * b.span_s / mean);
        EXPECT_EQ(s.marks_us.size(), static_cast<size_t>(s.count) + 1);
        EXPECT_NEAR(s.duration_mean_s, mean, 0.01 * mean);
        EXPECT_NEAR(s.duration_cv_pct, cv, c.cv_within);
        EXPECT_NEAR(s.mean_load, 900.0 * (1 - c.mount_s / 2 / b.span_s), 10.0);
        EXPECT_GT(s.peak_load_mean, 900.0 * 1.3);
        if (c.mount_s == 0) {
            EXPECT_LT(s.peak_load_cv_pct, 2.0);  // while mounting the peaks are lower
        }
        EXPECT_GT(s.rhythm, 0.9);
    }
}

TEST(Strides, SignalsWithoutARhythm) {
    // Halt: a steady load with noise.
    LoadSignal halt;
    std::mt19937 rng(1);
    std::normal_distribution<double> n(0.0, 5.0);
    for (uint64_t i = 0; i < 750; ++i)
        halt.add(i * 40000, 900.0 + n(rng));
    EXPECT_EQ(matimage::find_strides(halt).status, StrideStatus::NO_RHYTHM);

    // A slow shift of weight (8 s), slower than any stride searched.
    LoadSignal slow;
    for (uint64_t i = 0; i < 750; ++i)
        slow.add(i * 40000, 900.0 + 100 * std::sin(TAU * static_cast<double>(i) / 200.0));
    EXPECT_EQ(matimage::find_strides(slow).status, StrideStatus::NO_RHYTHM);

    // A rhythm, but far too small a swing to be strides.
    const Built tiny = build(even(0.714, 42), one_beat, 25, 900.0, 0.0);
    LoadSignal flat;
    for (size_t i = 0; i < tiny.signal.size(); ++i)
        flat.add(tiny.signal.times()[i], 900.0 + (tiny.signal.loads()[i] - 900.0) * 0.01);
    EXPECT_EQ(matimage::find_strides(flat).status, StrideStatus::NO_RHYTHM);

    // Shorter than two of the longest periods (2 s).
    const Built short_ride = build(even(0.714, 5), one_beat, 25, 900.0, 1.0);
    EXPECT_EQ(matimage::find_strides(short_ride.signal).status, StrideStatus::TOO_SHORT);
    EXPECT_EQ(matimage::find_strides(LoadSignal{}).status, StrideStatus::TOO_SHORT);

    LoadSignal empty_mat;
    for (uint64_t i = 0; i < 750; ++i)
        empty_mat.add(i * 40000, 0.0);
    EXPECT_EQ(matimage::find_strides(empty_mat).status, StrideStatus::NO_LOAD);
}

TEST(Strides, AlikeHalvesGiveTheHalfStrideAndLimitsNarrowTheSearch) {
    // Two equal beats a stride: the load repeats every half stride, which is what is found.
    auto even_halves = [](double phase) { return 1.0 + 0.4 * std::cos(2 * TAU * phase); };
    const Built b = build(even(1.2, 30), even_halves, 25, 900.0, 2.0);
    const matimage::Strides half = matimage::find_strides(b.signal);
    ASSERT_EQ(half.status, StrideStatus::FOUND);
    EXPECT_NEAR(half.period_s, 0.6, 0.012);
    // A shortest period above the half stride finds the whole one.
    const matimage::Strides whole = matimage::find_strides(b.signal, {0.8, 2.0});
    ASSERT_EQ(whole.status, StrideStatus::FOUND);
    EXPECT_NEAR(whole.period_s, 1.2, 0.024);
    // A slowest period below the true one leaves no stride to find.
    const Built canter = build(even(0.55, 60), one_beat, 25, 900.0, 2.0);
    EXPECT_EQ(matimage::find_strides(canter.signal, {0.3, 0.45}).status, StrideStatus::NO_RHYTHM);
    EXPECT_EQ(matimage::find_strides(canter.signal, {0.5, 0.3}).status, StrideStatus::TOO_SHORT);
}

TEST(Strides, TheSignalIsBounded) {
    LoadSignal s;
    EXPECT_TRUE(s.add(1000, 1.0));
    EXPECT_FALSE(s.add(1000, 2.0));  // time does not rise
    EXPECT_FALSE(s.add(500, 2.0));
    EXPECT_FALSE(s.add(2000, NAN));
    for (uint64_t i = 1; s.size() < matimage::MAX_SAMPLES; ++i)
        ASSERT_TRUE(s.add(1000 + i * 40000, 1.0));
    EXPECT_FALSE(s.truncated());
    EXPECT_FALSE(s.add(UINT64_MAX, 1.0));
    EXPECT_TRUE(s.truncated());
    EXPECT_EQ(s.size(), matimage::MAX_SAMPLES);
}

TEST(StrideMaps, AverageStrideByStride) {
    // Marks at 0, 1000 and 3000 us: two strides. The first has two frames (cell 0: 2 and 4), the
    // second four (cell 0: 1, 1, 1, 9); frames before the first mark and from the last on are
    // not part of a stride.
    matimage::StrideMaps maps({1000, 2000, 4000});
    std::array<double, matimage::CELLS> v{};
    auto feed = [&](uint64_t t, double c0) {
        v[0] = c0;
        v[5] = 1.0;
        maps.add(t, v);
    };
    EXPECT_EQ(maps.strides(), 0);
    feed(500, 100);
    feed(1000, 2);
    feed(1500, 4);
    feed(2000, 1);
    feed(2500, 1);
    feed(3000, 1);
    feed(3500, 9);
    feed(4000, 100);
    EXPECT_EQ(maps.strides(), 2);
    // Stride means 3 and 3: mean 3 (a plain mean over the six frames would be 3). Stride peaks 4
    // and 9: 6.5.
    EXPECT_DOUBLE_EQ(maps.mean()[0], 3.0);
    EXPECT_DOUBLE_EQ(maps.peak()[0], 6.5);
    EXPECT_DOUBLE_EQ(maps.mean()[5], 1.0);
    EXPECT_DOUBLE_EQ(maps.peak()[1], 0.0);

    // Each stride weighs the same, however many frames it has.
    matimage::StrideMaps weighted({0, 1000, 5000});
    v[0] = 10;
    weighted.add(0, v);
    for (uint64_t t = 1000; t < 5000; t += 500) {
        v[0] = 0;
        weighted.add(t, v);
    }
    EXPECT_DOUBLE_EQ(weighted.mean()[0], 5.0);

    matimage::StrideMaps none({});
    none.add(0, v);
    EXPECT_EQ(none.strides(), 0);
    EXPECT_DOUBLE_EQ(none.mean()[0], 0.0);
}

}  // namespace
