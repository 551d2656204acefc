// padstream's reading loop: console step, one byte from the device, parser or hex dump; until the
// operator's "quit" clears `reading`. A failed read ends the process with status 2.
#ifndef PADSTREAM_READ_BIN_H
#define PADSTREAM_READ_BIN_H

#include <cstdio>

// fp_log: the log stream, or null without option -l.
void read_bin(int fd, FILE *fp_log);

#endif
