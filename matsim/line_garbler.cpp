#include "line_garbler.h"

namespace matsim {

void LineGarbler::fill(std::uint8_t *out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t b = static_cast<std::uint8_t>(rng_.next() >> 56);
        // Redraw until the byte keeps both promises; a few draws at most.
        while ((b == 0xFF && last_ == 0xFF) ||
               (is_sensible(b) && sensible_run_ >= MAX_SENSIBLE_RUN)) {
            b = static_cast<std::uint8_t>(rng_.next() >> 56);
        }
        sensible_run_ = is_sensible(b) ? sensible_run_ + 1 : 0;
        last_ = b;
        out[i] = b;
    }
}

}  // namespace matsim
