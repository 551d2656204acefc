// What the metrics line shows, computed from one (tared) image.
#ifndef MATIMAGE_METRICS_H
#define MATIMAGE_METRICS_H

#include <array>
#include <cstdint>

#include "calibration.h"
#include "frame.h"

namespace matimage {

// Columns 0-7 are the left half, 8-15 the right; rows 0-13 the front half, 14-27 the rear.
constexpr int LEFT_COLS = COLS / 2;
constexpr int FRONT_ROWS = ROWS / 2;

// Without a calibration every figure is in raw sensor values; with one, pressures (peak, mean)
// are in kPa, loads (total, left, right, front, rear) in N and the contact area in cm².
struct Metrics {
    bool calibrated = false;
    double total = 0;     // sum of the loaded cells (raw), or their load (N)
    double peak = 0;      // highest loaded value, raw or kPa (0 when none)
    double mean = 0;      // mean of the loaded cells, raw or kPa (0 when none)
    int loaded = 0;       // cells above the threshold
    double area_cm2 = 0;  // contact area of the loaded cells; valid only when calibrated
    bool has_cop = false;
    double cop_row = 0, cop_col = 0;  // centre of pressure, in cell units
    double left = 0, right = 0, front = 0, rear = 0;
    // Symmetry index (L - R) / (0.5 (L + R)) * 100; valid only when has_cop.
    double si = 0;
    double front_pct = 0;  // front share of the total, in percent; valid only when has_cop
};

// A cell is loaded when its raw value is above threshold (whatever the unit shown).
Metrics compute_metrics(const Frame &f, uint16_t threshold, const Calibration *cal = nullptr);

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

// Per-cell peak and mean over a whole run (in the unit shown), for the summary images.
class RunMaps {
  public:
    void add(const std::array<double, CELLS> &values);
    const std::array<double, CELLS> &peak() const { return peak_; }
    std::array<double, CELLS> mean() const;

  private:
    std::array<double, CELLS> peak_{};
    std::array<double, CELLS> sum_{};
    uint64_t frames_ = 0;
};

}  // namespace matimage

#endif
