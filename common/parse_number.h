// Numbers from text that must be a number as a whole: decimal digits (a leading '-' for signed
// and floating types), no blank, no sign '+', nothing after; independent of the locale.
// Header only.
#ifndef MAT_PARSE_NUMBER_H
#define MAT_PARSE_NUMBER_H

#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace mat {

// True with v set when the whole of s is one number of T that T can hold (a floating one also
// finite: "1e999", "inf" and "nan" are not); false with v unchanged otherwise.
template <class T>
bool parse_number(std::string_view s, T &v) {
    static_assert(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>);
    T got{};
    const char *end = s.data() + s.size();
    const auto r = std::from_chars(s.data(), end, got);
    if (s.empty() || r.ec != std::errc() || r.ptr != end) return false;
    if constexpr (std::is_floating_point_v<T>) {
        if (!std::isfinite(got)) return false;
    }
    v = got;
    return true;
}

// The value of a hexadecimal digit (either case), or -1.
constexpr int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace mat

#endif
