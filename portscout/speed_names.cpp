#include "speed_names.h"

namespace {

constexpr int N_ALL_SPEEDS = 18;

const speed_t all_speeds[N_ALL_SPEEDS] = {B50,   B75,    B110,   B134,   B150,    B200,
                                          B300,  B600,   B1200,  B1800,  B2400,   B4800,
                                          B9600, B19200, B38400, B57600, B115200, B230400};
const char *const all_speednames[N_ALL_SPEEDS] = {
    "B50",   "B75",   "B110",  "B134",  "B150",   "B200",   "B300",   "B600",    "B1200",
    "B1800", "B2400", "B4800", "B9600", "B19200", "B38400", "B57600", "B115200", "B230400"};

}  // namespace

const char *speed2string(speed_t speed) {
    for (int i = 0; i < N_ALL_SPEEDS; ++i) {
        if (all_speeds[i] == speed) return all_speednames[i];
    }
    return "unknown";
}
