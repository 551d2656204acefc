// Pressure images that look like a rider on a saddle, reproducible from a seed and a frame index.
//
// Rows follow the B layout (28 rows of 16 values, row 0 at the saddle's nose, row 27 at its back).
// Two strong areas under the seat bones sway slowly from side to side and shift weight between
// them, a weaker area lies in front, every contact cell carries light noise, and cells outside the
// saddle's contact area are 0. Values are 12-bit (0..4095).
#ifndef MATSIM_IMAGE_GENERATOR_H
#define MATSIM_IMAGE_GENERATOR_H

#include <cstddef>
#include <cstdint>

#include "record_encoder.h"

namespace matsim {

constexpr std::uint16_t MAX_PRESSURE = 4095;
constexpr unsigned SWAY_PERIOD = 60;  // frames of one side-to-side cycle

// Whether the cell lies on the saddle's contact area (the shape of the saddle, fixed).
bool in_contact(std::size_t row, std::size_t col);

class ImageGenerator {
  public:
    explicit ImageGenerator(std::uint64_t seed = 1) : seed_(seed) {}
    Image frame(std::uint64_t index) const;

  private:
    std::uint64_t seed_;
};

}  // namespace matsim

#endif
