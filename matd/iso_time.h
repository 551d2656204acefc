// Wall-clock times as the API and the files show them.
#ifndef MATD_ISO_TIME_H
#define MATD_ISO_TIME_H

#include <cstdint>
#include <ctime>
#include <string>

namespace matd {

// Microseconds since 1970 as ISO 8601 UTC to the second ("2026-12-18T20:15:00Z"), or compact
// for file names ("20261218T201500Z").
inline std::string iso_utc(uint64_t wall_us, bool compact = false) {
    time_t t = static_cast<time_t>(wall_us / 1000000);
    tm u{};
    gmtime_r(&t, &u);
    char buf[32];
    strftime(buf, sizeof buf, compact ? "%Y%m%dT%H%M%SZ" : "%Y-%m-%dT%H:%M:%SZ", &u);
    return buf;
}

}  // namespace matd

#endif
