// Strides: the rhythm of a ride from its total-load signal. The load on a saddle rises and falls
// once per stride of the horse (twice in a stride's two alike halves: see the limits); the period
// is the lag at which the signal best repeats itself (its autocorrelation), and each stride is
// marked at its highest load. From the marks follow the number of strides, their durations and
// how much they vary, and maps averaged stride by stride.
//
// Limits: at most MAX_SAMPLES samples (later ones are not taken); periods from
// StrideLimits::min_period_s to max_period_s (0.3 s to 2 s by default: 0.5 to 3.3 strides per
// second); the signal must span at least two of the longest periods searched; samples are put on
// an even time grid (their median interval, 5 to 50 ms) by linear interpolation, so single lost
// images do no harm. A signal that repeats too weakly (autocorrelation below MIN_RHYTHM) or swings
// by less than MIN_SWING of its mean has no rhythm: a halt, or a rider shifting at random.
#ifndef MATIMAGE_STRIDES_H
#define MATIMAGE_STRIDES_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "frame.h"

namespace matimage {

constexpr size_t MAX_SAMPLES = 1 << 16;  // 43 min at 25 images per second
constexpr double MIN_RHYTHM = 0.5;       // autocorrelation at the period, 0..1
constexpr double MIN_SWING = 0.02;       // standard deviation / mean of the load

struct StrideLimits {
    double min_period_s = 0.3;
    double max_period_s = 2.0;
};

// The total load over time (N, or raw sums), bounded.
class LoadSignal {
  public:
    // False when the signal is full (the sample is not taken) or the time does not rise past the
    // last sample's (the sample is ignored).
    bool add(uint64_t t_us, double load);
    size_t size() const { return t_us_.size(); }
    bool truncated() const { return truncated_; }
    const std::vector<uint64_t> &times() const { return t_us_; }
    const std::vector<double> &loads() const { return load_; }

  private:
    std::vector<uint64_t> t_us_;
    std::vector<double> load_;
    bool truncated_ = false;
};

enum class StrideStatus {
    FOUND,
    TOO_SHORT,  // fewer than two of the longest periods, or too few samples
    NO_LOAD,    // the mean load is not above 0
    NO_RHYTHM,  // no repeat strong enough in the period range
};

struct Strides {
    StrideStatus status = StrideStatus::TOO_SHORT;
    double period_s = 0;   // from the autocorrelation (0 unless FOUND)
    double rhythm = 0;     // the autocorrelation at that period: 1 for strides all alike
    double mean_load = 0;  // over the whole signal
    // The marks, the time of each stride's highest load: stride k runs from marks[k] to
    // marks[k + 1]. Strides before the first mark and after the last are incomplete.
    std::vector<uint64_t> marks_us;
    int count = 0;               // complete strides: marks - 1
    double strides_spanned = 0;  // the signal's span in periods (incomplete ends included)
    double duration_mean_s = 0, duration_sd_s = 0, duration_cv_pct = 0;
    double peak_load_mean = 0, peak_load_cv_pct = 0;  // each stride's highest total load
};

Strides find_strides(const LoadSignal &signal, const StrideLimits &limits = {});

// Per-cell maps averaged over the complete strides: the mean of each stride's mean map, and the
// mean of each stride's peak map. Fed the frames in time order; memory is a few maps.
class StrideMaps {
  public:
    explicit StrideMaps(std::vector<uint64_t> marks_us) : marks_(std::move(marks_us)) {}
    void add(uint64_t t_us, const std::array<double, CELLS> &values);
    int strides() const;  // strides that received at least one frame
    std::array<double, CELLS> mean() const;
    std::array<double, CELLS> peak() const;

  private:
    void close_stride();

    std::vector<uint64_t> marks_;
    size_t current_ = 0;  // the stride the frames in the accumulators belong to
    size_t cursor_ = 0;   // marks_[cursor_] <= the last frame's time
    uint64_t frames_ = 0;
    std::array<double, CELLS> sum_{}, top_{};
    int closed_ = 0;
    std::array<double, CELLS> mean_sum_{}, peak_sum_{};
};

}  // namespace matimage

#endif
