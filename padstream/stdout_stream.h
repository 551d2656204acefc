// Standard output as a stream whose writes survive signals.
//
// The handlers are installed without SA_RESTART, so a write to a slow reader of standard output
// (a pipe or a terminal that is full) is cut short by the next SIGIO with EINTR, and the standard
// library's stream then drops what it was writing. Where standard input and output share one open
// terminal, making standard input non-blocking also makes standard output non-blocking, and a
// full terminal then fails the write with EAGAIN. The stream made here writes fd 1 to the end in
// either case; buffering stays as the standard library would choose it (line-buffered on a
// terminal, fully buffered otherwise), and it is never flushed but by the buffer or at exit.
#ifndef PADSTREAM_STDOUT_STREAM_H
#define PADSTREAM_STDOUT_STREAM_H

#include <cstdio>

// Replaces `stdout` with such a stream; keeps the old one if it cannot be made.
void make_stdout_signal_safe();

#endif
