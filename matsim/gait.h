// The simulated rider's gaits: how the load on the saddle rises and falls over a stride of the
// horse, and how the seat moves with it. A stride's phase runs from 0 to 1; the load factor has a
// mean of exactly 1 over a stride, so a ride of whole strides puts the rider's and saddle's
// weight on the mat on average, and its highest value is at phase 0.
//
//   halt    no stride: the seated rider's slow sway (SWAY_PERIOD images), load factor 1
//   walk    1 + 0.08 cos(2 pi p) + 0.15 cos(4 pi p): two soft beats; the seat swings to either
//           side once a stride; default 0.9 strides per second
//   trot    1 + 0.20 cos(2 pi p) + 0.35 cos(4 pi p): two beats, one diagonal landing harder than
//           the other (so a stride, not half of one, is the load's repeat); default 1.4 Hz
//   canter  1 + 0.40 cos(2 pi p) + 0.10 cos(4 pi p + 0.8): one strong beat a stride and a
//           rocking seat, weighted to the leading (left) side; default 1.7 Hz
#ifndef MATSIM_GAIT_H
#define MATSIM_GAIT_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace matsim {

enum class Gait { NONE, HALT, WALK, TROT, CANTER };  // NONE: the plain rider of old, unscaled

// The rider and saddle whose weight a gait's ride puts on the mat.
constexpr double RIDER_KG = 75.0;
constexpr double SADDLE_KG = 12.0;
constexpr double GRAVITY = 9.80665;  // m/s²
constexpr double MIN_STRIDE_HZ = 0.5, MAX_STRIDE_HZ = 3.0;

// "halt", "walk", "trot", "canter"; false for anything else.
bool parse_gait(std::string_view name, Gait &g);
const char *gait_name(Gait g);
double default_stride_hz(Gait g);

// Where the seat is at a phase of the stride: the load factor, and the motion of the seat in
// cells (sideways sway and fore-and-aft nod) with the share of weight shifted onto the side
// leaned on.
struct SeatPose {
    double load = 1.0;
    double sway = 0.0, shift = 0.0, nod = 0.0;
};
SeatPose gait_pose(Gait g, double phase);

// A ride of several gaits, one leg after the other: each leg rides its gait at the gait's own
// stride frequency for its seconds, its first stride beginning as the leg does; the last leg
// goes on after its time.
struct RideLeg {
    Gait gait = Gait::HALT;
    double seconds = 0;
};
constexpr std::size_t MAX_RIDE_LEGS = 32;
constexpr double MAX_LEG_S = 86400.0;

// "halt:5,walk:20,trot:20": gait:seconds, 1 to MAX_RIDE_LEGS legs, each more than 0 and at most
// MAX_LEG_S seconds. False with error naming the leg at fault.
bool parse_ride_plan(std::string_view text, std::vector<RideLeg> &plan, std::string &error);

}  // namespace matsim

#endif
