#include "image_generator.h"

#include <cmath>
#include <numbers>

#include "random.h"

namespace matsim {

namespace {

// Half the saddle's width at a row, in cells: a narrow nose widening into the seat.
double half_width(std::size_t row) {
    if (row < 2) return 0.0;                                          // tip of the nose: no contact
    if (row < 14) return 1.5 + 0.12 * static_cast<double>(row - 2);   // nose: 3..4.5 cells wide
    if (row < 22) return 3.0 + 0.62 * static_cast<double>(row - 14);  // flaring towards the seat
    if (row < 27) return 8.0;
    return 6.5;  // rounded back edge
}

double bump(double r, double c, double r0, double c0, double sr, double sc) {
    const double dr = (r - r0) / sr, dc = (c - c0) / sc;
    return std::exp(-0.5 * (dr * dr + dc * dc));
}

// The rider's load on one cell in kPa at a pose, before any scaling (the cover not included).
double rider_load(double rr, double cc, const SeatPose &p) {
    double load = 1.5;  // light even contact everywhere on the saddle
    load += 28.0 * (1.0 + p.shift) * bump(rr, cc, 22.0 + p.nod, 4.0 + p.sway, 2.2, 1.6);
    load += 28.0 * (1.0 - p.shift) * bump(rr, cc, 22.0 - p.nod, 11.0 + p.sway, 2.2, 1.6);
    load += 9.0 * bump(rr, cc, 9.0 + p.nod, 7.5 + 0.4 * p.sway, 3.0, 1.3);
    return load;
}

}  // namespace

bool in_contact(std::size_t row, std::size_t col) {
    if (row >= N_ROWS || col >= N_COLS) return false;
    const double centre = (static_cast<double>(N_COLS) - 1.0) / 2.0;  // 7.5
    return std::fabs(static_cast<double>(col) - centre) < half_width(row);
}

const matimage::Calibration &simulated_calibration() {
    // A resistive sensor: steep at light pressure, flattening towards saturation.
    static const matimage::Calibration cal = [] {
        matimage::Calibration c;
        std::string err;
        c.set({{0, 0},
               {300, 1},
               {800, 3},
               {1500, 7},
               {2200, 12},
               {2800, 18},
               {3300, 25},
               {3700, 33},
               {4000, 42},
               {4095, 50}},
              20.0, 25.0, err);
        return c;
    }();
    return cal;
}

ImageGenerator::ImageGenerator(std::uint64_t seed, std::uint64_t mount_at, Ride ride)
    : seed_(seed), mount_at_(mount_at), ride_(std::move(ride)) {
    if (!(ride_.fps > 0)) ride_.fps = 25.0;
    if (ride_.plan.empty()) {
        if (ride_.gait == Gait::NONE) return;
        legs_.push_back({ride_.gait, 0.0,
                         ride_.stride_hz > 0 ? ride_.stride_hz : default_stride_hz(ride_.gait)});
    } else {
        double from_s = 0;
        for (const RideLeg &l : ride_.plan) {
            legs_.push_back({l.gait, from_s * ride_.fps, default_stride_hz(l.gait)});
            from_s += l.seconds;
        }
    }
    // Each leg's mean load over one stride (at halt one sway), as modelled, sampled finely.
    const matimage::Calibration &cal = simulated_calibration();
    constexpr int SAMPLES = 240;
    for (Leg &leg : legs_) {
        const double span = leg.stride_hz > 0 ? ride_.fps / leg.stride_hz : SWAY_PERIOD;
        double sum_n = 0;
        for (int k = 0; k < SAMPLES; ++k) {
            const SeatPose p = pose(&leg, leg.from_index + span * k / SAMPLES);
            for (std::size_t r = 0; r < N_ROWS; ++r) {
                for (std::size_t c = 0; c < N_COLS; ++c) {
                    if (!in_contact(r, c)) continue;
                    sum_n += cal.newtons(
                        p.load * rider_load(static_cast<double>(r), static_cast<double>(c), p));
                }
            }
        }
        leg.scale = weight_n() / (sum_n / SAMPLES);
    }
}

std::vector<ImageGenerator::LegTruth> ImageGenerator::legs() const {
    std::vector<LegTruth> out;
    for (std::size_t i = 0; i < legs_.size(); ++i) {
        const double to = i + 1 < legs_.size() ? legs_[i + 1].from_index / ride_.fps : -1.0;
        out.push_back({legs_[i].gait, stride_s(i), legs_[i].from_index / ride_.fps, to});
    }
    return out;
}

const ImageGenerator::Leg *ImageGenerator::leg_at(double index) const {
    const Leg *at = nullptr;
    for (const Leg &l : legs_) {
        if (at && l.from_index > index) break;
        at = &l;
    }
    return at;
}

// The seat at a (fractional) image index: the leg's gait over its strides, or the seated
// rider's sway when there is no stride.
SeatPose ImageGenerator::pose(const Leg *leg, double index) const {
    if (leg && leg->stride_hz > 0) {
        const double strides = (index - leg->from_index) * leg->stride_hz / ride_.fps;
        return gait_pose(leg->gait, strides - std::floor(strides));
    }
    const double phase =
        2.0 * std::numbers::pi * std::fmod(index, SWAY_PERIOD) / static_cast<double>(SWAY_PERIOD);
    SeatPose p;
    p.sway = 1.6 * std::sin(phase);       // sideways shift of the pelvis, in cells
    p.shift = 0.25 * std::sin(phase);     // weight moving onto the side leaned on
    p.nod = 0.8 * std::cos(phase * 2.0);  // small fore-and-aft rocking, in rows
    return p;
}

Pressures ImageGenerator::pressures(std::uint64_t index) const {
    const Leg *leg = leg_at(static_cast<double>(index));
    const SeatPose seat = pose(leg, static_cast<double>(index));
    const double scale = leg ? leg->scale : 1.0;
    double weight = 1.0;  // share of the rider's weight on the mat
    if (index < mount_at_) {
        weight = 0.0;
    } else if (index - mount_at_ < MOUNT_IMAGES && mount_at_ > 0) {
        weight = static_cast<double>(index - mount_at_ + 1) / MOUNT_IMAGES;
    }

    Pressures p{};
    for (std::size_t r = 0; r < N_ROWS; ++r) {
        for (std::size_t c = 0; c < N_COLS; ++c) {
            if (!in_contact(r, c)) continue;
            const double rr = static_cast<double>(r), cc = static_cast<double>(c);
            // The cover's own pressure: 0.3 .. 0.9 kPa, fixed per cell.
            double kpa =
                0.3 + 0.6 * static_cast<double>(mix64(seed_ ^ (r * N_COLS + c)) % 1001) / 1000.0;
            kpa += weight * scale * seat.load * rider_load(rr, cc, seat);
            const std::uint64_t h = mix64(seed_ ^ mix64(index * N_VALUES + r * N_COLS + c));
            kpa += (static_cast<double>(h % 81) - 40.0) / 100.0;  // noise of +-0.4 kPa
            p[r * N_COLS + c] = kpa < 0.0 ? 0.0 : kpa;
        }
    }
    return p;
}

Image ImageGenerator::frame(std::uint64_t index) const {
    const matimage::Calibration &cal = simulated_calibration();
    const Pressures p = pressures(index);
    Image img{};
    for (std::size_t i = 0; i < N_VALUES; ++i) {
        const double raw = std::lround(cal.raw_for(p[i]));
        img[i] = static_cast<std::uint16_t>(raw > MAX_PRESSURE ? MAX_PRESSURE : raw);
    }
    return img;
}

}  // namespace matsim
