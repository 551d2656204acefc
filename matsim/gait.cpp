/*
 * One constant table answers what is asked about a gait: its name, its default stride rate, and
 * the seat's load and motion at a phase of the stride. Lookups scan that table, and a gait without
 * a row, such as NONE, gets a fallback value. The ride plan parser cuts its text at commas and
 * reads gait names through the same table, so a new row is parsed as well.
 */
#include "gait.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "parse_number.h"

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
    // The default pose has load 1 and no motion. For trot, phase 0 gives load 1 + 0.20 + 0.35 =
    // 1.55 and phase 0.5 gives 1 - 0.20 + 0.35 = 1.15.
    if (!s || s->stride_hz <= 0) return p;  // halt and the plain rider: no stride
    const double a = TAU * phase;
    p.load = 1.0 + s->beat1 * std::cos(a) + s->beat2 * std::cos(2 * a + s->beat2_phase);
    p.sway = s->lean + s->swing * std::sin(a);
    p.shift = s->shift_held + s->shift_swing * std::sin(a);
    p.nod = s->nod * std::cos(s->nod_beats * a);
    return p;
}

bool parse_ride_plan(std::string_view text, std::vector<RideLeg> &plan, std::string &error) {
    plan.clear();
    size_t at = 0;
    while (true) {
        // With no comma left, npos is cut to the text's size, which also marks the last leg.
        const size_t comma = std::min(text.find(',', at), text.size());
        const std::string_view leg = text.substr(at, comma - at);
        const size_t colon = leg.find(':');
        RideLeg l;
        if (plan.size() == MAX_RIDE_LEGS) {
            error = "at most " + std::to_string(MAX_RIDE_LEGS) + " legs";
            return false;
        }
        // The colon test must come first, since npos + 1 wraps to 0. Writing !(seconds > 0)
        // refuses NaN too.
        if (colon == std::string_view::npos || !parse_gait(leg.substr(0, colon), l.gait) ||
            !mat::parse_number(leg.substr(colon + 1), l.seconds) || !(l.seconds > 0) ||
            l.seconds > MAX_LEG_S) {
            error = "leg " + std::to_string(plan.size() + 1) + " '" + std::string(leg) +
                    "' is not GAIT:SECONDS (halt, walk, trot or canter; seconds above 0, at most " +
                    std::to_string(static_cast<int>(MAX_LEG_S)) + ")";
            return false;
        }
        plan.push_back(l);
        if (comma == text.size()) return true;
        // After a trailing comma this equals the text's size, so the next leg is empty and
        // refused.
        at = comma + 1;
    }
}

}  // namespace matsim
