// The text of a kept tare: one small file per mat in matd's state directory, so a tare holds
// across matd's restarts. Pure: text in, text out.
//
//   #matd-tare=1
//   frames=25
//   taken_us=1766160000000000      wall clock, microseconds since 1970
//   baseline=v,v,...               448 raw values, row by row
#ifndef MATD_TARE_FILE_H
#define MATD_TARE_FILE_H

#include <optional>
#include <string>
#include <string_view>

#include "mat.h"

namespace matd {

std::string tare_file_text(const TareBaseline &t);
// Null for a text that is not a whole, well-formed tare (a cut file, a foreign one).
std::optional<TareBaseline> parse_tare_file(std::string_view text);

}  // namespace matd

#endif
