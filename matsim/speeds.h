// The five line speeds of a mat, as numbers and as the system's speed constants.
#ifndef MATSIM_SPEEDS_H
#define MATSIM_SPEEDS_H

#include <termios.h>

#include <cstdint>

namespace matsim {

struct LineSpeed {
    std::uint64_t baud;
    speed_t constant;
};

inline constexpr LineSpeed LINE_SPEEDS[] = {
    {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400}};

// False for a number that is not one of the five.
inline bool speed_constant(std::uint64_t baud, speed_t &constant) {
    for (const LineSpeed &s : LINE_SPEEDS) {
        if (s.baud == baud) {
            constant = s.constant;
            return true;
        }
    }
    return false;
}

inline bool line_speed_known(std::uint64_t baud) {
    speed_t unused;
    return speed_constant(baud, unused);
}

}  // namespace matsim

#endif
