// Load check: the force the mat measures against the weight of rider and saddle entered for the
// ride. On a mat between saddle and back, the load averaged over whole strides (or at halt) is
// the weight of rider and saddle; a larger gap means the reading is off (the mat's position,
// its calibration, a tare taken under load) or the entered weights are.
#ifndef MATIMAGE_LOAD_CHECK_H
#define MATIMAGE_LOAD_CHECK_H

namespace matimage {

constexpr double STANDARD_GRAVITY = 9.80665;  // m/s², turns kg into N
constexpr double LOAD_TOLERANCE_PCT = 10.0;   // a deviation up to this counts as agreeing
constexpr double MAX_WEIGHT_KG = 1000.0;      // rider and saddle each, a sanity bound

enum class LoadVerdict {
    AGREES,        // within the tolerance (the bound itself included)
    LOW,           // the mat measures less than the weight by more than the tolerance
    HIGH,          // the mat measures more than the weight by more than the tolerance
    NO_WEIGHT,     // no usable weight entered (missing, not above 0, or beyond MAX_WEIGHT_KG)
    UNCALIBRATED,  // the load is in raw values: there is nothing in N to compare
};

struct LoadCheck {
    LoadVerdict verdict = LoadVerdict::NO_WEIGHT;
    double expected_n = 0;     // (rider + saddle) x g
    double measured_n = 0;     // as given
    double deviation_pct = 0;  // (measured - expected) / expected x 100; 0 unless compared
};

// measured_n: the mean load over the ride or segment, in N; calibrated: whether it is in N at
// all. A saddle of 0 kg is allowed (a mat on a chair's seat); the rider's weight must be above 0.
LoadCheck check_load(double measured_n, bool calibrated, double rider_kg, double saddle_kg,
                     double tolerance_pct = LOAD_TOLERANCE_PCT);

// A short word for the verdict, for JSON and tables: "agrees", "low", "high", "no-weight",
// "uncalibrated".
const char *verdict_name(LoadVerdict v);

}  // namespace matimage

#endif
