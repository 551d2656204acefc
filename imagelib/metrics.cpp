#include "metrics.h"

namespace matimage {

Metrics compute_metrics(const Frame &f, uint16_t threshold) {
    Metrics m;
    uint64_t row_moment = 0, col_moment = 0;
    for (int r = 0; r < ROWS; ++r) {
        for (int c = 0; c < COLS; ++c) {
            uint32_t v = cell(f, r, c);
            if (v <= threshold) continue;
            if (v > m.peak) m.peak = v;
            ++m.loaded;
            m.total += v;
            row_moment += static_cast<uint64_t>(v) * static_cast<uint64_t>(r);
            col_moment += static_cast<uint64_t>(v) * static_cast<uint64_t>(c);
            (c < LEFT_COLS ? m.left : m.right) += v;
            (r < FRONT_ROWS ? m.front : m.rear) += v;
        }
    }
    if (m.loaded > 0) {
        double total = static_cast<double>(m.total);
        m.mean = total / m.loaded;
        m.has_cop = true;
        m.cop_row = static_cast<double>(row_moment) / total;
        m.cop_col = static_cast<double>(col_moment) / total;
        double l = static_cast<double>(m.left), r = static_cast<double>(m.right);
        m.si = (l - r) / (0.5 * (l + r)) * 100.0;
        m.front_pct = static_cast<double>(m.front) / total * 100.0;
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

void RunMaps::add(const Frame &f) {
    for (int i = 0; i < CELLS; ++i) {
        if (f[i] > peak_[i]) peak_[i] = f[i];
        sum_[i] += f[i];
    }
    ++frames_;
}

std::array<double, CELLS> RunMaps::mean() const {
    std::array<double, CELLS> m{};
    if (frames_ == 0) return m;
    for (int i = 0; i < CELLS; ++i)
        m[i] = static_cast<double>(sum_[i]) / frames_;
    return m;
}

}  // namespace matimage
