// A segment: a stretch of one recording, in seconds from its first image, with its label; to_s
// none while it is open (marked during the ride). The fitting records keep them, the analysis
// measures them.
#ifndef MATD_SEGMENT_H
#define MATD_SEGMENT_H

#include <cstdint>
#include <optional>
#include <string>

namespace matd {

struct Segment {
    int64_t id = 0;
    std::string recording, label;
    double from_s = 0;
    std::optional<double> to_s;
};

}  // namespace matd

#endif
