/*
 * Linear searches that return pointers into the static speed table, so a result stays valid and is
 * not to be freed.
 */
#include "line_speed.h"

namespace mat {

const LineSpeed *speed_by_constant(speed_t constant) {
    for (const LineSpeed &s : LINE_SPEEDS)
        if (s.constant == constant) return &s;
    return nullptr;
}

const LineSpeed *speed_by_baud(unsigned long baud) {
    for (const LineSpeed &s : LINE_SPEEDS)
        if (s.baud == baud) return &s;
    return nullptr;
}

const LineSpeed *speed_by_name(std::string_view name) {
    for (const LineSpeed &s : LINE_SPEEDS)
        if (name == s.name) return &s;
    return nullptr;
}

const LineSpeed *mat_speed_by_baud(unsigned long baud) {
    // 9600 gives nullptr here, though speed_by_baud() finds it.
    for (const LineSpeed &s : mat_speeds())
        if (s.baud == baud) return &s;
    return nullptr;
}

}  // namespace mat
