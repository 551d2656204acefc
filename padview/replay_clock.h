// The pace of a replay, without a clock of its own: fed the recorded time of each image and the
// monotonic time now, it says how long to wait before showing it. Recorded gaps longer than
// MAX_GAP_US are not waited out (a time that jumps ahead by hours or years would freeze the
// replay): the wait is cut to GAP_SHOWN_US and the gap is reported, so the picture can say so.
// A time that goes backwards (files joined together) is due at once.
#ifndef PADVIEW_REPLAY_CLOCK_H
#define PADVIEW_REPLAY_CLOCK_H

#include <cstdint>

namespace padview {

class ReplayClock {
  public:
    static constexpr uint64_t MAX_GAP_US = 5000000;    // longer recorded gaps are cut short
    static constexpr uint64_t GAP_SHOWN_US = 1000000;  // ... to this much recorded time
    // A replay more than this far behind (a slow terminal, a stop) goes on from now.
    static constexpr uint64_t MAX_LAG_US = 250000;

    // speed: recorded seconds per wall-clock second; 0 for no waits at all.
    explicit ReplayClock(double speed) : speed_(speed) {}

    // Microseconds to wait from now_us until the image recorded at rec_us is due (0: now).
    uint64_t wait_us(uint64_t rec_us, uint64_t now_us) const;
    // The image recorded at rec_us was shown at now_us; the next waits are measured from it.
    void shown(uint64_t rec_us, uint64_t now_us);
    // Stops the clock (pause, seek); the next image shown starts it again from that moment.
    void restart() { started_ = false; }

    // The recorded gap before the last image shown, when it was longer than MAX_GAP_US; else 0.
    uint64_t last_gap_us() const { return last_gap_us_; }

  private:
    // Wall-clock time at which rec_us is due.
    uint64_t due_at(uint64_t rec_us) const;

    double speed_;
    bool started_ = false;
    uint64_t rec_ = 0;     // recorded time of the last image shown
    uint64_t anchor_ = 0;  // when it was due (or shown, after a restart)
    uint64_t last_gap_us_ = 0;
};

}  // namespace padview

#endif
