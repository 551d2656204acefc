// padstream's command-line options and its speed table; set while the command line is read.
#ifndef PADSTREAM_OPTIONS_H
#define PADSTREAM_OPTIONS_H

#include <termios.h>

constexpr int N_SPEED = 5;
extern const speed_t speeds[N_SPEED];
extern const char *const speed_names[N_SPEED];

extern int opt_i_speed;         // index into speeds; 115200 unless -B says otherwise
extern int opt_not_null;        // -n: suppress repeated all-zero images
extern int opt_logfile;         // -l: create padstream.log
extern int opt_bintest;         // -b: hex dump instead of record parsing
extern int opt_debug;           // -d: parser trace into the log
extern const char *opt_driver;  // device name under /dev, as typed

#endif
