// The operator console: the SIGIO handler (line intake) and the console step that the reading loop
// runs at the top of every pass.
#ifndef PADSTREAM_CONSOLE_H
#define PADSTREAM_CONSOLE_H

#include <cstdio>

// The SIGIO handler. It must call note_signal() (signals.h) before returning.
void sigio_handler(int signo);

// Runs at the top of every pass of read_bin, before the device is read.
void console_step(int fd, FILE *fp_log);

#endif
