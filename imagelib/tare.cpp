/*
 * Keeps whole images until the wanted number is in, reduces them to one median per cell, and
 * subtracts that from the images that follow.
 */
#include "tare.h"

#include <algorithm>

namespace matimage {

Tare::Tare(size_t frames) : wanted_(frames) {
    samples_.reserve(frames * CELLS);
}

bool Tare::apply(Frame &f) {
    if (collecting()) {
        samples_.insert(samples_.end(), f.begin(), f.end());
        if (++collected_ == wanted_) compute_baseline();
        return false;
    }
    if (wanted_ == 0) return true;
    for (int i = 0; i < CELLS; ++i)
        f[i] = f[i] > baseline_[i] ? f[i] - baseline_[i] : 0;
    return true;
}

void Tare::compute_baseline() {
    std::vector<uint16_t> column(wanted_);
    for (int i = 0; i < CELLS; ++i) {
        for (size_t k = 0; k < wanted_; ++k)
            column[k] = samples_[k * CELLS + i];
        size_t mid = wanted_ / 2;
        std::nth_element(column.begin(), column.begin() + mid, column.end());
        unsigned hi = column[mid];
        if (wanted_ % 2 == 0) {
            // For an even count the other middle value is the largest one left of mid: 10, 12, 20,
            // 30 give (12 + 20) / 2 = 16.
            unsigned lo = *std::max_element(column.begin(), column.begin() + mid);
            baseline_[i] = static_cast<uint16_t>((lo + hi) / 2);
        } else {
            baseline_[i] = static_cast<uint16_t>(hi);
        }
    }
    samples_.clear();
    samples_.shrink_to_fit();
}

}  // namespace matimage
