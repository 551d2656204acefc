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
//
// A ride plan (several legs, gait.h) rides each leg's gait at its own stride from the image the
// leg begins with, each scaled to the same weight.
//
// With a gait (gait.h) the rider rides: the seat's load and motion follow the gait's pattern over
// strides of 1 / stride_hz seconds (image index / fps is the time, from image 0 on, a stride's
// highest load at its start), and the rider's load is scaled so that its mean over a stride is
// the weight of RIDER_KG and SADDLE_KG (weight_n()). Without one the rider of old sits there,
// its load unscaled.
#ifndef MATSIM_IMAGE_GENERATOR_H
#define MATSIM_IMAGE_GENERATOR_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "calibration.h"
#include "gait.h"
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

struct Ride {
    Gait gait = Gait::NONE;
    double stride_hz = 0.0;  // 0: the gait's own (default_stride_hz)
    double fps = 25.0;       // images per second: the model's clock
    // Several gaits one after the other, from image 0 (gait and stride_hz are then not used).
    std::vector<RideLeg> plan = {};
};

class ImageGenerator {
  public:
    // mount_at: index of the first image with the rider's weight (0: seated from the start).
    explicit ImageGenerator(std::uint64_t seed = 1, std::uint64_t mount_at = 0, Ride ride = {});
    // The model's pressures in kPa, and the raw values the sensor gives for them.
    Pressures pressures(std::uint64_t index) const;
    Image frame(std::uint64_t index) const;

    // With a gait: the weight of rider and saddle in N, their mean load on the mat over a
    // stride, and the stride's duration in seconds (0 at halt). Without one both are 0.
    double weight_n() const { return legs_.empty() ? 0.0 : (RIDER_KG + SADDLE_KG) * GRAVITY; }
    // Of the first leg (the only one without a plan).
    double stride_s() const { return stride_s(0); }

    // A leg of the ride as ridden: its gait, stride (s, 0 at halt) and time span (s; to_s below
    // 0 for the last, which goes on).
    struct LegTruth {
        Gait gait = Gait::NONE;
        double stride_s = 0, from_s = 0, to_s = -1;
    };
    std::vector<LegTruth> legs() const;

  private:
    struct Leg {
        Gait gait = Gait::NONE;
        double from_index = 0;  // its first image (fractional: legs are timed in seconds)
        double stride_hz = 0;
        double scale = 1.0;  // the rider's load as modelled -> the weight set
    };
    double stride_s(std::size_t leg) const {
        return leg < legs_.size() && legs_[leg].stride_hz > 0 ? 1.0 / legs_[leg].stride_hz : 0.0;
    }
    const Leg *leg_at(double index) const;
    SeatPose pose(const Leg *leg, double index) const;
    std::uint64_t seed_;
    std::uint64_t mount_at_;
    Ride ride_;
    std::vector<Leg> legs_;  // empty: the rider of old
};

}  // namespace matsim

#endif
