#include "gait.h"

#include <cmath>
#include <numbers>

namespace matsim {

namespace {

constexpr double TAU = 2.0 * std::numbers::pi;

// A gait's stride, with a = 2 pi phase:
//   load  = 1 + beat1 cos a + beat2 cos(2a + beat2_phase)
//   sway  = lean + swing sin a          (cells, negative: to the rider's left)
//   shift = shift_held + shift_swing sin a
//   nod   = nod cos(nod_beats a)        (rows)
struct Shape {
    Gait gait;
    const char *name;
    double stride_hz;
    double beat1, beat2, beat2_phase;
    double lean, swing;
    double shift_held, shift_swing;
    double nod;
    int nod_beats;
};

constexpr Shape SHAPES[] = {
    {Gait::HALT, "halt", 0.0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
    {Gait::WALK, "walk", 0.9, 0.08, 0.15, 0.0, 0.0, 1.0, 0.0, 0.2, 0.5, 2},
    {Gait::TROT, "trot", 1.4, 0.20, 0.35, 0.0, 0.0, 0.3, 0.0, 0.1, 0.6, 2},
    {Gait::CANTER, "canter", 1.7, 0.40, 0.10, 0.8, -0.4, 0.3, 0.15, 0.0, 1.2, 1},
};

const Shape *shape(Gait g) {
    for (const Shape &s : SHAPES) {
        if (s.gait == g) return &s;
    }
    return nullptr;
}

}  // namespace

bool parse_gait(std::string_view name, Gait &g) {
    for (const Shape &s : SHAPES) {
        if (name == s.name) {
            g = s.gait;
            return true;
        }
    }
    return false;
}

const char *gait_name(Gait g) {
    const Shape *s = shape(g);
    return s ? s->name : "none";
}

double default_stride_hz(Gait g) {
    const Shape *s = shape(g);
    return s ? s->stride_hz : 0.0;
}

SeatPose gait_pose(Gait g, double phase) {
    SeatPose p;
    const Shape *s = shape(g);
    if (!s || s->stride_hz <= 0) return p;  // halt and the plain rider: no stride
    const double a = TAU * phase;
    p.load = 1.0 + s->beat1 * std::cos(a) + s->beat2 * std::cos(2 * a + s->beat2_phase);
    p.sway = s->lean + s->swing * std::sin(a);
    p.shift = s->shift_held + s->shift_swing * std::sin(a);
    p.nod = s->nod * std::cos(s->nod_beats * a);
    return p;
}

}  // namespace matsim
