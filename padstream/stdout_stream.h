// Standard output and standard error as streams whose writes survive signals.
//
// The handlers are installed without SA_RESTART, so a write to a slow reader (a pipe or a
// terminal that is full) is cut short by the next signal with EINTR, and the standard library's
// stream then drops what it was writing. Where standard input shares one open terminal with
// standard output or error, making standard input non-blocking makes them non-blocking too, and
// a full terminal then fails the write with EAGAIN. The streams made here write their descriptor
// to the end in either case; buffering stays as the standard library would choose it (standard
// output line-buffered on a terminal, fully buffered otherwise; standard error unbuffered), and
// standard output is never flushed but by the buffer or at the end.
//
// Once a terminating signal has come (stop_signal), a reader that takes nothing gets at most
// END_OUTPUT_WAIT_MS more; then the rest is given up, so the signal's end is not held up for ever.
#ifndef PADSTREAM_STDOUT_STREAM_H
#define PADSTREAM_STDOUT_STREAM_H

#include <cstdio>

// Replaces `stdout` and `stderr` with such streams; keeps an old one if its new one cannot be
// made. Assigning to them works with glibc, whose `stdout` and `stderr` are plain variables.
void make_output_signal_safe();

#endif
