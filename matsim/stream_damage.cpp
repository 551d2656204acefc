/*
 * Passes a piece of the stream on, dropping or altering bytes by seeded draws, and reports whether
 * its head was hit.
 */
#include "stream_damage.h"

namespace matsim {

DamageReport StreamDamager::apply(const std::uint8_t *in, std::size_t n, std::size_t head_len,
                                  std::vector<std::uint8_t> &out) {
    DamageReport rep;
    if (!active()) {
        out.insert(out.end(), in, in + n);
        return rep;
    }
    for (std::size_t i = 0; i < n; ++i) {
        // One draw settles both cases: with drop 0.1 and corrupt 0.2, 0.05 drops, 0.25 alters and
        // 0.5 passes.
        const double u = rng_.uniform();
        bool touched = true;
        if (u < cfg_.drop) {
            // dropped
        } else if (u < cfg_.drop + cfg_.corrupt) {
            // xor with 1..255: always a different byte
            out.push_back(static_cast<std::uint8_t>(in[i] ^ (1 + rng_.below(255))));
        } else {
            out.push_back(in[i]);
            touched = false;
        }
        if (touched) {
            rep.any = true;
            if (i < head_len) rep.in_head = true;
        }
    }
    return rep;
}

}  // namespace matsim
