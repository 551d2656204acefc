// matd's log: one line per event on standard error (the journal under systemd), or in a file
// that SIGHUP reopens (for log rotation).
#ifndef MATD_LOG_H
#define MATD_LOG_H

#include <cstdint>
#include <string>

#include "clock.h"

namespace matd {

// The syslog priorities the log uses (the journal shows and filters by them).
enum class LogPriority { ERR = 3, WARNING = 4, NOTICE = 5, INFO = 6 };

// "matd: " + the formatted text + a line feed, flushed. When standard error is the journal's
// stream, the line begins with the priority as "<N>", which the journal takes off.
void log_at(LogPriority p, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// log_at(INFO, ...).
void log_line(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// The log goes into path (appended, created mode 0640) from now on: standard error itself is
// moved there, so messages of the libraries land beside matd's own. False with error set when the
// file cannot be opened (the log stays where it was).
bool log_to_file(const std::string &path, std::string &error);
// Opens the log's file again by its name (after a rotation renamed it); without a file, nothing.
bool log_reopen(std::string &error);

// Wall clock and monotonic clock in microseconds: the floor's clock.
inline uint64_t wall_us() {
    return static_cast<uint64_t>(mat::wall_us());
}
inline uint64_t mono_us() {
    return static_cast<uint64_t>(mat::now_us());
}

}  // namespace matd

#endif
