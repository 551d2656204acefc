// What a serial line at the wrong speed makes of a stream: bytes that no recogniser can take for
// data. The garbage never holds two 0xFF in a row (so no record frame can start) and never more
// than MAX_SENSIBLE_RUN bytes in a row whose low seven bits are a digit, a comma, CR or LF (so no
// run of ASCII-protocol text forms).
#ifndef MATSIM_LINE_GARBLER_H
#define MATSIM_LINE_GARBLER_H

#include <cstddef>
#include <cstdint>

#include "random.h"

namespace matsim {

constexpr int MAX_SENSIBLE_RUN = 3;

// Whether the low seven bits of b are a digit, a comma, CR or LF.
constexpr bool is_sensible(std::uint8_t b) {
    const std::uint8_t c = b & 0x7F;
    return (c >= '0' && c <= '9') || c == ',' || c == '\r' || c == '\n';
}

class LineGarbler {
  public:
    explicit LineGarbler(std::uint64_t seed) : rng_(seed ^ 0x6A09E667F3BCC909ULL) {}
    void fill(std::uint8_t *out, std::size_t n);

  private:
    Rng rng_;
    std::uint8_t last_ = 0;
    int sensible_run_ = 0;
};

}  // namespace matsim

#endif
