// padstream's command-line options and its speed table; set while the command line is read.
#ifndef PADSTREAM_OPTIONS_H
#define PADSTREAM_OPTIONS_H

#include "line_speed.h"

// The five mat speeds, slowest first (19200 to 230400); -B and the help text name each by its
// number, the constant's name without the B.
constexpr int N_SPEED = static_cast<int>(mat::N_MAT_SPEEDS);
inline constexpr std::span<const mat::LineSpeed, mat::N_MAT_SPEEDS> speeds = mat::mat_speeds();

extern int opt_i_speed;         // index into speeds; 115200 unless -B says otherwise
extern int opt_not_null;        // -n: suppress repeated all-zero images
extern int opt_logfile;         // -l: create padstream.log
extern int opt_bintest;         // -b: hex dump instead of record parsing
extern int opt_debug;           // -d: parser trace into the log
extern const char *opt_driver;  // device name under /dev, as typed

#endif
