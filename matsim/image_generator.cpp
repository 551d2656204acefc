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

Pressures ImageGenerator::pressures(std::uint64_t index) const {
    const double phase = 2.0 * std::numbers::pi * static_cast<double>(index % SWAY_PERIOD) /
                         static_cast<double>(SWAY_PERIOD);
    const double sway = 1.6 * std::sin(phase);       // sideways shift of the pelvis, in cells
    const double shift = 0.25 * std::sin(phase);     // weight moving onto the side leaned on
    const double nod = 0.8 * std::cos(phase * 2.0);  // small fore-and-aft rocking, in rows
    double weight = 1.0;                             // share of the rider's weight on the mat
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
            double load = 1.5;  // light even contact everywhere on the saddle
            load += 28.0 * (1.0 + shift) * bump(rr, cc, 22.0 + nod, 4.0 + sway, 2.2, 1.6);
            load += 28.0 * (1.0 - shift) * bump(rr, cc, 22.0 - nod, 11.0 + sway, 2.2, 1.6);
            load += 9.0 * bump(rr, cc, 9.0 + nod, 7.5 + 0.4 * sway, 3.0, 1.3);
            kpa += weight * load;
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
