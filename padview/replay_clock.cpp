#include "replay_clock.h"

namespace padview {

uint64_t ReplayClock::due_at(uint64_t rec_us) const {
    if (!started_ || rec_us <= rec_) return anchor_;
    uint64_t gap = rec_us - rec_;
    if (gap > MAX_GAP_US) gap = GAP_SHOWN_US;
    double wait = static_cast<double>(gap) / speed_;  // at most 5e6 / 0.01: no overflow
    return anchor_ + static_cast<uint64_t>(wait);
}

uint64_t ReplayClock::wait_us(uint64_t rec_us, uint64_t now_us) const {
    if (speed_ <= 0 || !started_) return 0;
    uint64_t due = due_at(rec_us);
    return due > now_us ? due - now_us : 0;
}

void ReplayClock::shown(uint64_t rec_us, uint64_t now_us) {
    last_gap_us_ = started_ && rec_us > rec_ && rec_us - rec_ > MAX_GAP_US ? rec_us - rec_ : 0;
    uint64_t due = speed_ > 0 ? due_at(rec_us) : now_us;
    // Keep the pace exact: the next wait counts from when this image was due, unless the
    // replay has fallen far behind.
    anchor_ = started_ && due <= now_us && now_us - due < MAX_LAG_US ? due : now_us;
    rec_ = rec_us;
    started_ = true;
}

}  // namespace padview
