// Damage to the bytes on their way out: each byte is dropped with probability drop, else replaced
// by another byte with probability corrupt. The decisions come from a seeded sequence, one draw
// per byte in stream order, so the same seed damages the same stream the same way.
#ifndef MATSIM_STREAM_DAMAGE_H
#define MATSIM_STREAM_DAMAGE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "random.h"

namespace matsim {

struct DamageConfig {
    double corrupt = 0.0;
    double drop = 0.0;
    std::uint64_t seed = 1;
};

struct DamageReport {
    bool any = false;      // some byte of the piece was dropped or replaced
    bool in_head = false;  // ... among its first head_len bytes (a record's sync run)
};

class StreamDamager {
  public:
    explicit StreamDamager(const DamageConfig &cfg)
        : cfg_(cfg), rng_(mix64(cfg.seed ^ 0xD1B54A32D192ED03ULL)) {}
    bool active() const { return cfg_.corrupt > 0.0 || cfg_.drop > 0.0; }
    // Appends in[0..n) to out after damage.
    DamageReport apply(const std::uint8_t *in, std::size_t n, std::size_t head_len,
                       std::vector<std::uint8_t> &out);

  private:
    DamageConfig cfg_;
    Rng rng_;
};

}  // namespace matsim

#endif
