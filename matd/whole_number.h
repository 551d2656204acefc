// A whole string as an unsigned number: digits only, no sign, no blanks, nothing after them, and
// within uint64_t. matd's one reader of numbers in texts (options, queries, its state files).
#ifndef MATD_WHOLE_NUMBER_H
#define MATD_WHOLE_NUMBER_H

#include <charconv>
#include <cstdint>
#include <string_view>

namespace matd {

inline bool whole_number(std::string_view s, uint64_t &v) {
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size();
}

}  // namespace matd

#endif
