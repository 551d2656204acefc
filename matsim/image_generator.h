// Pressure images that look like a rider on a saddle, reproducible from a seed and a frame index.
//
// Rows follow the B layout (28 rows of 16 values, row 0 at the saddle's nose, row 27 at its back).
// Two strong areas under the seat bones sway slowly from side to side and shift weight between
// them, a weaker area lies in front, every contact cell carries light noise, and cells outside the
// saddle's contact area are 0. The rider is modelled in kPa; the simulated sensor turns pressure
// into 12-bit values (0..4095) through the inverse of its calibration curve, so a reader that
// applies the calibration (matsim --write-calibration) gets the model's pressures back.
//
// Before the rider mounts the mat lies unloaded on the saddle: each contact cell carries only the
// cover's own small pressure (fixed per cell) and the noise, which is what a tare takes away. The
// rider's weight then comes on over MOUNT_IMAGES images.
#ifndef MATSIM_IMAGE_GENERATOR_H
#define MATSIM_IMAGE_GENERATOR_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "calibration.h"
#include "record_encoder.h"

namespace matsim {

constexpr std::uint16_t MAX_PRESSURE = 4095;
constexpr unsigned SWAY_PERIOD = 60;   // frames of one side-to-side cycle
constexpr unsigned MOUNT_IMAGES = 25;  // images over which the rider's weight comes on

// Whether the cell lies on the saddle's contact area (the shape of the saddle, fixed).
bool in_contact(std::size_t row, std::size_t col);

// The simulated sensor's calibration: its curve raw -> kPa and its pitch.
const matimage::Calibration &simulated_calibration();

using Pressures = std::array<double, N_VALUES>;

class ImageGenerator {
  public:
    // mount_at: index of the first image with the rider's weight (0: seated from the start).
    explicit ImageGenerator(std::uint64_t seed = 1, std::uint64_t mount_at = 0)
        : seed_(seed), mount_at_(mount_at) {}
    // The model's pressures in kPa, and the raw values the sensor gives for them.
    Pressures pressures(std::uint64_t index) const;
    Image frame(std::uint64_t index) const;

  private:
    std::uint64_t seed_;
    std::uint64_t mount_at_;
};

}  // namespace matsim

#endif
