// The monotonic clock every program reads, and a deadline on it for waits with poll(2).
// All of it is async-signal-safe (clock_gettime only), so handlers may use it too.
#ifndef MAT_CLOCK_H
#define MAT_CLOCK_H

#include <cstdint>

namespace mat {

// Microseconds and milliseconds of CLOCK_MONOTONIC: for intervals, never for wall time.
std::int64_t now_us();
std::int64_t now_ms();
// Microseconds of CLOCK_REALTIME since the epoch: for timestamps shown or stored, never for
// intervals (it may jump).
std::int64_t wall_us();

class Deadline {
  public:
    static Deadline in_ms(std::int64_t ms);    // ms from now; 0 or less: already expired
    static Deadline at_us(std::int64_t t_us);  // an instant on now_us()'s scale
    static Deadline never();

    bool is_never() const { return end_us_ == NEVER; }
    bool expired() const { return expired_at(now_us()); }
    // What poll(2) takes: -1 for never, 0 once expired, else the milliseconds left rounded up
    // (so a wait never ends just before the deadline), at most INT_MAX.
    int remaining_ms() const { return remaining_ms_at(now_us()); }

    // The same, against a given now_us() reading.
    bool expired_at(std::int64_t t_us) const { return !is_never() && t_us >= end_us_; }
    int remaining_ms_at(std::int64_t t_us) const;

  private:
    static constexpr std::int64_t NEVER = INT64_MAX;
    explicit Deadline(std::int64_t end_us) : end_us_(end_us) {}
    std::int64_t end_us_;
};

}  // namespace mat

#endif
