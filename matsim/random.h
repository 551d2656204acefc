// Small, fast and reproducible pseudo-random numbers (no state shared between users).
#ifndef MATSIM_RANDOM_H
#define MATSIM_RANDOM_H

#include <cstdint>

namespace matsim {

// A strong 64-bit mixing function (splitmix64's finaliser).
constexpr std::uint64_t mix64(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

// splitmix64 sequence: each call gives the next number.
class Rng {
  public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() { return mix64(state_++ * 0x9E3779B97F4A7C15ULL + 1); }
    // Uniform in [0, 1).
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    // Uniform in [0, n).
    std::uint32_t below(std::uint32_t n) {
        return static_cast<std::uint32_t>((next() >> 32) * n >> 32);
    }

  private:
    std::uint64_t state_;
};

}  // namespace matsim

#endif
