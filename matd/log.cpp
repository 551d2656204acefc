#include "log.h"

#include <stdarg.h>
#include <stdio.h>
#include <time.h>

namespace matd {

void log_line(const char *fmt, ...) {
    char buf[2048];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    fprintf(stderr, "matd: %s\n", buf);
    fflush(stderr);
}

namespace {

uint64_t clock_us(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

}  // namespace

uint64_t wall_us() {
    return clock_us(CLOCK_REALTIME);
}
uint64_t mono_us() {
    return clock_us(CLOCK_MONOTONIC);
}

}  // namespace matd
