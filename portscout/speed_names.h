// Names of the terminal speed constants, "B" included.
#ifndef PORTSCOUT_SPEED_NAMES_H
#define PORTSCOUT_SPEED_NAMES_H

#include <termios.h>

// The constant's name (e.g. "B230400"), or "unknown" for B0 and speeds above B230400.
const char *speed2string(speed_t speed);

#endif
