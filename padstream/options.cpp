#include "options.h"

const speed_t speeds[N_SPEED] = {B19200, B38400, B57600, B115200, B230400};
const char *const speed_names[N_SPEED] = {"B19200", "B38400", "B57600", "B115200", "B230400"};

int opt_i_speed = 3;
int opt_not_null = 0;
int opt_logfile = 0;
int opt_bintest = 0;
int opt_debug = 0;
const char *opt_driver = nullptr;
