// A whole string as an unsigned number: digits only, no sign, no blanks, nothing after them, and
// within uint64_t. matd's one reader of numbers in texts (options, queries, its state files).
#ifndef MATD_WHOLE_NUMBER_H
#define MATD_WHOLE_NUMBER_H

#include <cstdint>
#include <string_view>

#include "parse_number.h"

namespace matd {

inline bool whole_number(std::string_view s, uint64_t &v) {
    return mat::parse_number(s, v);
}

}  // namespace matd

#endif
