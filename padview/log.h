// padview's messages on standard error: one line each, "padview: " and the text, written in one
// piece. The texts themselves are in texts.h.
#ifndef PADVIEW_LOG_H
#define PADVIEW_LOG_H

#include <cstdint>
#include <string>
#include <string_view>

namespace padview {

// "padview: " + the formatted text + a line feed.
void log_line(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// A line passed on as it is, without padview's name (the reader's own messages).
void log_verbatim(std::string_view line);

// printf into a string, for texts built in pieces.
std::string format_text(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// "1 image", "3 images".
std::string plural(uint64_t n, const char *one, const char *many);

}  // namespace padview

#endif
