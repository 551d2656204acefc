/*
 * Earns credit from elapsed time, offers it as whole bytes and deducts what was sent.
 */
#include "pacing.h"

#include <algorithm>

namespace matsim {

PacingCredit::PacingCredit(double bytes_per_second)
    : rate_(bytes_per_second), cap_(std::max(16.0, bytes_per_second * 0.01)) {}

void PacingCredit::restart(double now) {
    credit_ = 0.0;
    last_ = now;
}

void PacingCredit::advance(double now) {
    // At 11520 bytes a second, 5 ms earn 57.6: 57 may go, the fraction stays for later.
    if (now > last_) credit_ = std::min(cap_, credit_ + (now - last_) * rate_);
    last_ = std::max(last_, now);
}

std::size_t PacingCredit::allowance() const {
    return credit_ >= 1.0 ? static_cast<std::size_t>(credit_) : 0;
}

void PacingCredit::spend(std::size_t n) {
    credit_ = std::max(0.0, credit_ - static_cast<double>(n));
}

}  // namespace matsim
