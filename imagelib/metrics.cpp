#include "metrics.h"

namespace matimage {

Metrics compute_metrics(const Frame &f, uint16_t threshold, const Calibration *cal) {
    Metrics m;
    m.calibrated = cal && cal->valid();
    double row_moment = 0, col_moment = 0, pressure_sum = 0;
    for (int r = 0; r < ROWS; ++r) {
        for (int c = 0; c < COLS; ++c) {
            uint16_t raw = cell(f, r, c);
            if (raw <= threshold) continue;
            double p = m.calibrated ? cal->kpa(raw) : raw;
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
    if (m.total > 0) {
        m.has_cop = true;
        m.cop_row = row_moment / m.total;
        m.cop_col = col_moment / m.total;
        m.si = (m.left - m.right) / (0.5 * (m.left + m.right)) * 100.0;
        m.front_pct = m.front / m.total * 100.0;
    }
    return m;
}

void FpsMeter::add(uint64_t now_us) {
    stamps_[head_] = now_us;
    head_ = (head_ + 1) % CAP;
    if (count_ < CAP) ++count_;
}

double FpsMeter::fps(uint64_t now_us) const {
    int n = 0;
    for (int k = 1; k <= count_; ++k) {
        uint64_t t = stamps_[(head_ - k + CAP) % CAP];
        if (t > now_us || now_us - t >= 1000000) break;
        ++n;
    }
    return n;
}

void RunMaps::add(const std::array<double, CELLS> &values) {
    for (int i = 0; i < CELLS; ++i) {
        if (values[i] > peak_[i]) peak_[i] = values[i];
        sum_[i] += values[i];
    }
    ++frames_;
}

std::array<double, CELLS> RunMaps::mean() const {
    std::array<double, CELLS> m{};
    if (frames_ == 0) return m;
    for (int i = 0; i < CELLS; ++i)
        m[i] = sum_[i] / static_cast<double>(frames_);
    return m;
}

}  // namespace matimage
