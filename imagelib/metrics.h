// The figures shown for an image or a map: one rule for every program (padview, matd, the web
// view through matd). Computed on values already in the unit shown (tared), with the contact
// threshold in that unit.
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

// One image or map, cell by cell, in the unit shown: kPa with a calibration, else raw.
using Values = std::array<double, CELLS>;

// Contact threshold with a calibration, in kPa: the lowest at which the simulated mat, empty after
// a tare of 5 images or more, shows no contact cell, while a seated rider's lightest contact
// (1.5 kPa less the noise) stays contact. docs/calibration.md gives the measurement.
constexpr double DEFAULT_CONTACT_KPA = 0.8;
// Contact threshold without a calibration, in raw sensor values.
constexpr unsigned DEFAULT_RAW_THRESHOLD = 10;

// The threshold a cell must exceed to count as contact, in the unit shown: kpa with a (valid)
// calibration, else the raw threshold.
double contact_threshold(const Calibration *cal, double raw_threshold = DEFAULT_RAW_THRESHOLD,
                         double kpa = DEFAULT_CONTACT_KPA);

// The names of the units of the figures: with a calibration "kPa", "N" and "cm²"; without one
// "raw", "raw" and no area unit (nullptr: the contact area is a number of cells).
struct UnitNames {
    const char *pressure;
    const char *load;
    const char *area;
};
UnitNames unit_names(const Calibration *cal);

// Without a calibration every figure is in raw sensor values; with one, pressures (peak, mean)
// are in kPa, loads (total, left, right, front, rear) in N and the contact area in cm².
struct Metrics {
    bool calibrated = false;
    double threshold = 0;  // the contact threshold used, in the unit of the values
    double total = 0;      // sum of the loaded cells (raw), or their load (N)
    double peak = 0;       // highest loaded value, raw or kPa (0 when none)
    double mean = 0;       // mean of the loaded cells, raw or kPa (0 when none)
    int loaded = 0;        // cells above the threshold
    double area_cm2 = 0;   // contact area of the loaded cells; valid only when calibrated
    bool has_cop = false;  // false when nothing is loaded: no centre, no shares
    double cop_row = 0, cop_col = 0;  // centre of pressure, in cell units
    double left = 0, right = 0, front = 0, rear = 0;
    // Symmetry index (L - R) / (0.5 (L + R)) * 100; valid only when has_cop.
    double si = 0;
    double front_pct = 0;  // front share of the total, in percent; valid only when has_cop
};

// A cell is loaded when its value is above threshold (both in the unit of the values). Only
// loaded cells enter any figure, so noise below the threshold moves nothing.
Metrics compute_metrics(const Values &values, double threshold, const Calibration *cal = nullptr);

// Each figure of b minus the same figure of a. The centre of pressure and the shares differ only
// when both have them (has_cop).
struct MetricsDelta {
    double total = 0, peak = 0, mean = 0, area_cm2 = 0;
    int loaded = 0;
    double left = 0, right = 0, front = 0, rear = 0;
    bool has_cop = false;
    double cop_row = 0, cop_col = 0, si = 0, front_pct = 0;
};
MetricsDelta metrics_delta(const Metrics &a, const Metrics &b);

// The top of a colour scale for values up to x: x rounded up to 1, 2, 2.5 or 5 times a power of
// ten (0.8 -> 1, 13 -> 20, 21 -> 25, 2500 -> 2500). 1 for x <= 0 or not finite.
double nice_scale_max(double x);

// Largest value of a map (0 for an empty one).
double max_value(const Values &v);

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

// A run's maps and their figures.
struct RunSummary {
    uint64_t frames = 0;
    Values peak{}, mean{};
    Metrics peak_metrics, mean_metrics;
    double scale_max = 1;  // nice_scale_max of the peak map: the run's one colour scale
};

// Per-cell peak and mean over a whole run (in the unit shown), for the summary images.
class RunMaps {
  public:
    void add(const Values &values);
    uint64_t frames() const { return frames_; }
    const Values &peak() const { return peak_; }
    Values mean() const;
    // Both maps with their figures (threshold and calibration as for compute_metrics).
    RunSummary summary(double threshold, const Calibration *cal) const;

  private:
    Values peak_{};
    Values sum_{};
    uint64_t frames_ = 0;
};

// Two maps of one unit side by side: B - A cell by cell, its largest magnitude, both maps'
// figures and their differences, and one scale for A and B and one for the difference.
struct MapComparison {
    Values diff{};       // b - a
    double max_abs = 0;  // largest |b - a|
    Metrics a, b;
    MetricsDelta delta;         // b - a, figure by figure
    double scale_max = 1;       // nice_scale_max of the higher of the two maps' largest values
    double diff_scale_max = 1;  // nice_scale_max of max_abs (the difference runs -s .. s)
};
MapComparison compare_maps(const Values &a, const Values &b, double threshold,
                           const Calibration *cal);

}  // namespace matimage

#endif
