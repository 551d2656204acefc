/*
 * Holds the option values that stand unless the command line changes them.
 */
#include "options.h"

int opt_i_speed = 3;
int opt_not_null = 0;
int opt_logfile = 0;
int opt_bintest = 0;
int opt_debug = 0;
const char *opt_driver = nullptr;
