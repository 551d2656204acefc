#include "speed_names.h"

#include "line_speed.h"

// The 18 constants from B50 to B230400, each with its own name.
static_assert(mat::LINE_SPEEDS.size() == 18);
static_assert(mat::LINE_SPEEDS.front().constant == B50);
static_assert(mat::LINE_SPEEDS.back().constant == B230400);

const char *speed2string(speed_t speed) {
    const mat::LineSpeed *s = mat::speed_by_constant(speed);
    return s != nullptr ? s->name : "unknown";
}
