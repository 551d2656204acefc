// matd's log: one line per event on standard error (the journal under systemd).
#ifndef MATD_LOG_H
#define MATD_LOG_H

#include <cstdint>

#include "clock.h"

namespace matd {

// "matd: " + the formatted text + a line feed, flushed.
void log_line(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Wall clock and monotonic clock in microseconds: the floor's clock.
inline uint64_t wall_us() {
    return static_cast<uint64_t>(mat::wall_us());
}
inline uint64_t mono_us() {
    return static_cast<uint64_t>(mat::now_us());
}

}  // namespace matd

#endif
