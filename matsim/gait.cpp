#include "gait.h"

#include <cmath>
#include <numbers>

namespace matsim {

namespace {
constexpr double TAU = 2.0 * std::numbers::pi;
}

bool parse_gait(std::string_view name, Gait &g) {
    for (Gait c : {Gait::HALT, Gait::WALK, Gait::TROT, Gait::CANTER}) {
        if (name == gait_name(c)) {
            g = c;
            return true;
        }
    }
    return false;
}

const char *gait_name(Gait g) {
    switch (g) {
        case Gait::HALT:
            return "halt";
        case Gait::WALK:
            return "walk";
        case Gait::TROT:
            return "trot";
        case Gait::CANTER:
            return "canter";
        case Gait::NONE:
            break;
    }
    return "none";
}

double default_stride_hz(Gait g) {
    switch (g) {
        case Gait::WALK:
            return 0.9;
        case Gait::TROT:
            return 1.4;
        case Gait::CANTER:
            return 1.7;
        case Gait::HALT:
        case Gait::NONE:
            break;
    }
    return 0.0;
}

SeatPose gait_pose(Gait g, double phase) {
    const double a = TAU * phase;
    SeatPose p;
    switch (g) {
        case Gait::WALK:
            p.load = 1.0 + 0.08 * std::cos(a) + 0.15 * std::cos(2 * a);
            p.sway = 1.0 * std::sin(a);
            p.shift = 0.2 * std::sin(a);
            p.nod = 0.5 * std::cos(2 * a);
            break;
        case Gait::TROT:
            p.load = 1.0 + 0.20 * std::cos(a) + 0.35 * std::cos(2 * a);
            p.sway = 0.3 * std::sin(a);
            p.shift = 0.1 * std::sin(a);
            p.nod = 0.6 * std::cos(2 * a);
            break;
        case Gait::CANTER:
            p.load = 1.0 + 0.40 * std::cos(a) + 0.10 * std::cos(2 * a + 0.8);
            p.sway = -0.4 + 0.3 * std::sin(a);
            p.shift = 0.15;
            p.nod = 1.2 * std::cos(a);
            break;
        case Gait::HALT:
        case Gait::NONE:
            break;
    }
    return p;
}

}  // namespace matsim
