#include "log.h"

#include <cstdarg>
#include <cstdio>

namespace padview {

namespace {

std::string vformat(const char *fmt, va_list ap) {
    va_list again;
    va_copy(again, ap);
    char small[512];
    int n = vsnprintf(small, sizeof small, fmt, ap);
    std::string s;
    if (n < 0) {
        s = fmt;  // a format the C library refuses: its text at least
    } else if (static_cast<size_t>(n) < sizeof small) {
        s.assign(small, static_cast<size_t>(n));
    } else {
        s.resize(static_cast<size_t>(n) + 1);
        vsnprintf(s.data(), s.size(), fmt, again);
        s.resize(static_cast<size_t>(n));
    }
    va_end(again);
    return s;
}

void write_line(const std::string &line) {
    // Standard error is unbuffered: one fwrite is one write, so lines do not interleave.
    fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

void log_line(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string line = "padview: " + vformat(fmt, ap) + "\n";
    va_end(ap);
    write_line(line);
}

void log_verbatim(std::string_view text) {
    std::string line(text);
    line += '\n';
    write_line(line);
}

std::string format_text(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = vformat(fmt, ap);
    va_end(ap);
    return s;
}

std::string plural(uint64_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace padview
