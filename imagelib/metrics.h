// What the metrics line shows, computed from one (tared) image.
#ifndef MATIMAGE_METRICS_H
#define MATIMAGE_METRICS_H

#include <array>
#include <cstdint>

#include "frame.h"

namespace matimage {

// Columns 0-7 are the left half, 8-15 the right; rows 0-13 the front half, 14-27 the rear.
constexpr int LEFT_COLS = COLS / 2;
constexpr int FRONT_ROWS = ROWS / 2;

struct Metrics {
    uint64_t total = 0;  // sum of the loaded cells
    uint32_t peak = 0;   // highest loaded value (0 when none)
    double mean = 0;     // mean of the loaded cells (0 when none)
    int loaded = 0;      // cells above the threshold
    bool has_cop = false;
    double cop_row = 0, cop_col = 0;  // centre of pressure, in cell units
    uint64_t left = 0, right = 0, front = 0, rear = 0;
    // Symmetry index (L - R) / (0.5 (L + R)) * 100; valid only when has_cop.
    double si = 0;
    double front_pct = 0;  // front share of the total, in percent; valid only when has_cop
};

// A cell is loaded when its value is above threshold.
Metrics compute_metrics(const Frame &f, uint16_t threshold);

// Images per second over the last second, from the times images arrived.
class FpsMeter {
  public:
    void add(uint64_t now_us);
    double fps(uint64_t now_us) const;

  private:
    static constexpr int CAP = 1024;  // far above any real rate; older stamps are dropped
    std::array<uint64_t, CAP> stamps_{};
    int head_ = 0, count_ = 0;
};

// Per-cell peak and mean over a whole run, for the summary images.
class RunMaps {
  public:
    void add(const Frame &f);
    uint64_t frames() const { return frames_; }
    const Frame &peak() const { return peak_; }
    std::array<double, CELLS> mean() const;

  private:
    Frame peak_{};
    std::array<uint64_t, CELLS> sum_{};
    uint64_t frames_ = 0;
};

}  // namespace matimage

#endif
