// The terminal's speed constants in one table: constant, number of baud, the constant's name.
// The mats send at the last five (19200 to 230400 baud, slowest first).
#ifndef MAT_LINE_SPEED_H
#define MAT_LINE_SPEED_H

#include <termios.h>

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace mat {

struct LineSpeed {
    speed_t constant;    // B19200
    unsigned long baud;  // 19200
    const char *name;    // "B19200"
};

// Every constant from B50 to B230400, slowest first.
inline constexpr std::array<LineSpeed, 18> LINE_SPEEDS = {{
    {B50, 50, "B50"},
    {B75, 75, "B75"},
    {B110, 110, "B110"},
    {B134, 134, "B134"},
    {B150, 150, "B150"},
    {B200, 200, "B200"},
    {B300, 300, "B300"},
    {B600, 600, "B600"},
    {B1200, 1200, "B1200"},
    {B1800, 1800, "B1800"},
    {B2400, 2400, "B2400"},
    {B4800, 4800, "B4800"},
    {B9600, 9600, "B9600"},
    {B19200, 19200, "B19200"},
    {B38400, 38400, "B38400"},
    {B57600, 57600, "B57600"},
    {B115200, 115200, "B115200"},
    {B230400, 230400, "B230400"},
}};

inline constexpr std::size_t N_MAT_SPEEDS = 5;
inline constexpr unsigned long DEFAULT_MAT_BAUD = 115200;

// The five speeds a mat sends at, slowest first.
constexpr std::span<const LineSpeed, N_MAT_SPEEDS> mat_speeds() {
    return std::span<const LineSpeed, N_MAT_SPEEDS>(
        LINE_SPEEDS.data() + LINE_SPEEDS.size() - N_MAT_SPEEDS, N_MAT_SPEEDS);
}

// Look-ups in LINE_SPEEDS; nullptr when there is no such entry.
const LineSpeed *speed_by_constant(speed_t constant);
const LineSpeed *speed_by_baud(unsigned long baud);
const LineSpeed *speed_by_name(std::string_view name);  // "B19200"
// The same, among the mat speeds only.
const LineSpeed *mat_speed_by_baud(unsigned long baud);

}  // namespace mat

#endif
