/*
 * Computes the figures shown for a pressure image, for a whole run and for two maps compared.
 * compute_metrics is the core: RunMaps gathers frames into peak and mean maps and passes both
 * through it, and compare_maps does so for its two maps before metrics_delta subtracts the
 * results. nice_scale_max turns the largest values into the ends of the colour scales. FpsMeter
 * stands apart and counts recent arrival times.
 */
#include "metrics.h"

#include <algorithm>
#include <cmath>

namespace matimage {

double contact_threshold(const Calibration *cal, double raw_threshold, double kpa) {
    return cal && cal->valid() ? kpa : raw_threshold;
}

UnitNames unit_names(const Calibration *cal) {
    if (cal && cal->valid()) return {"kPa", "N", "cm²"};
    return {"raw", "raw", nullptr};
}

Metrics compute_metrics(const Values &values, double threshold, const Calibration *cal) {
    Metrics m;
    m.calibrated = cal && cal->valid();
    m.threshold = threshold;
    double row_moment = 0, col_moment = 0, pressure_sum = 0;
    for (int r = 0; r < ROWS; ++r) {
        for (int c = 0; c < COLS; ++c) {
            double p = values[r * COLS + c];
            if (!(p > threshold)) continue;  // NaN is no contact either
            // Peak and mean are taken from p, while the sums and the centre of pressure use the
            // load, which is in newtons when calibrated.
            double load = m.calibrated ? cal->newtons(p) : p;
            if (p > m.peak) m.peak = p;
            ++m.loaded;
            pressure_sum += p;
            m.total += load;
            row_moment += load * r;
            col_moment += load * c;
            (c < LEFT_COLS ? m.left : m.right) += load;
            (r < FRONT_ROWS ? m.front : m.rear) += load;
        }
    }
    if (m.calibrated) m.area_cm2 = m.loaded * cal->cell_area_cm2();
    if (m.loaded > 0) m.mean = pressure_sum / m.loaded;
    // Also guards the divisions: left + right is the total, so it is above 0 here. With 60 left
    // and 40 right, si is 20 / 50 * 100 = 40.
    if (m.total > 0) {
        m.has_cop = true;
        m.cop_row = row_moment / m.total;
        m.cop_col = col_moment / m.total;
        m.si = (m.left - m.right) / (0.5 * (m.left + m.right)) * 100.0;
        m.front_pct = m.front / m.total * 100.0;
    }
    return m;
}

MetricsDelta metrics_delta(const Metrics &a, const Metrics &b) {
    MetricsDelta d;
    d.total = b.total - a.total;
    d.peak = b.peak - a.peak;
    d.mean = b.mean - a.mean;
    d.area_cm2 = b.area_cm2 - a.area_cm2;
    d.loaded = b.loaded - a.loaded;
    d.left = b.left - a.left;
    d.right = b.right - a.right;
    d.front = b.front - a.front;
    d.rear = b.rear - a.rear;
    d.has_cop = a.has_cop && b.has_cop;
    if (d.has_cop) {
        d.cop_row = b.cop_row - a.cop_row;
        d.cop_col = b.cop_col - a.cop_col;
        d.si = b.si - a.si;
        d.front_pct = b.front_pct - a.front_pct;
    }
    return d;
}

double nice_scale_max(double x) {
    if (!(x > 0) || !std::isfinite(x)) return 1;
    // The power of ten at or below x, found without trusting log10 at exact powers.
    double p = std::pow(10.0, std::floor(std::log10(x)));
    // log10 may land just beside a whole number, so p can be ten times too small or too large;
    // these two lines correct it. For 13, p is 10 and the steps try 10, then 20, which is
    // returned. For 60 even 50 is too small, so the result is 100.
    if (p * 10 <= x) p *= 10;
    if (p > x) p /= 10;
    for (double step : {1.0, 2.0, 2.5, 5.0}) {
        double top = step * p;
        // A relative slack of a few ulps keeps 2.5 at 2.5 when p * 2.5 rounds a little low.
        if (x <= top * (1 + 1e-12)) return top;
    }
    return 10 * p;
}

double max_value(const Values &v) {
    double top = 0;
    for (double x : v)
        if (x > top) top = x;
    return top;
}

void FpsMeter::add(uint64_t now_us) {
    stamps_[head_] = now_us;
    // head_ is the next slot to write; once the ring is full, that slot holds the oldest stamp.
    head_ = (head_ + 1) % CAP;
    if (count_ < CAP) ++count_;
}

double FpsMeter::fps(uint64_t now_us) const {
    int n = 0;
    // Walks back from the newest stamp and stops at the first one outside the last second, so
    // stamps must be added in time order. Testing t > now_us first keeps the unsigned subtraction
    // from wrapping. A stamp exactly 1000000 µs old no longer counts.
    for (int k = 1; k <= count_; ++k) {
        uint64_t t = stamps_[(head_ - k + CAP) % CAP];
        if (t > now_us || now_us - t >= 1000000) break;
        ++n;
    }
    return n;
}

void RunMaps::add(const Values &values) {
    for (int i = 0; i < CELLS; ++i) {
        // Peaks start at 0, so a cell that only ever had negative values keeps a peak of 0.
        if (values[i] > peak_[i]) peak_[i] = values[i];
        sum_[i] += values[i];
    }
    ++frames_;
}

Values RunMaps::mean() const {
    Values m{};
    if (frames_ == 0) return m;
    for (int i = 0; i < CELLS; ++i)
        m[i] = sum_[i] / static_cast<double>(frames_);
    return m;
}

RunSummary RunMaps::summary(double threshold, const Calibration *cal) const {
    RunSummary s;
    s.frames = frames_;
    s.peak = peak_;
    s.mean = mean();
    s.peak_metrics = compute_metrics(s.peak, threshold, cal);
    s.mean_metrics = compute_metrics(s.mean, threshold, cal);
    // No cell's mean exceeds its peak, so a scale made for the peak map also holds the mean map.
    s.scale_max = nice_scale_max(max_value(s.peak));
    return s;
}

MapComparison compare_maps(const Values &a, const Values &b, double threshold,
                           const Calibration *cal) {
    MapComparison c;
    for (int i = 0; i < CELLS; ++i) {
        c.diff[i] = b[i] - a[i];
        c.max_abs = std::max(c.max_abs, std::fabs(c.diff[i]));
    }
    c.a = compute_metrics(a, threshold, cal);
    c.b = compute_metrics(b, threshold, cal);
    c.delta = metrics_delta(c.a, c.b);
    c.scale_max = nice_scale_max(std::max(max_value(a), max_value(b)));
    c.diff_scale_max = nice_scale_max(c.max_abs);
    return c;
}

}  // namespace matimage
