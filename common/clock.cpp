/*
 * Reads the system clocks as whole microseconds and turns deadlines into poll(2) time-outs.
 */
#include "clock.h"

#include <climits>
#include <ctime>

namespace mat {

std::int64_t now_us() {
    timespec ts;
    // CLOCK_MONOTONIC with a valid pointer cannot fail on Linux.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

std::int64_t wall_us() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

std::int64_t now_ms() {
    return now_us() / 1000;
}

Deadline Deadline::in_ms(std::int64_t ms) {
    std::int64_t t = now_us();
    // Comparing before multiplying keeps t + ms * 1000 from overflowing. A zero or negative ms
    // gives t itself, which has already expired.
    if (ms > (NEVER - 1 - t) / 1000) return Deadline(NEVER - 1);  // far away, but not never
    return Deadline(t + (ms > 0 ? ms * 1000 : 0));
}

Deadline Deadline::at_us(std::int64_t t_us) {
    return Deadline(t_us < NEVER ? t_us : NEVER - 1);
}

Deadline Deadline::never() {
    return Deadline(NEVER);
}

int Deadline::remaining_ms_at(std::int64_t t_us) const {
    if (is_never()) return -1;
    if (t_us >= end_us_) return 0;
    // Adding 999 rounds up: 1 us left gives 1 ms and 1001 us give 2, where plain division would
    // give 0 and 1.
    std::int64_t left_ms = (end_us_ - t_us + 999) / 1000;
    return left_ms > INT_MAX ? INT_MAX : static_cast<int>(left_ms);
}

}  // namespace mat
