// How padstream ends once it reads: the normal end, a failed read, a hung-up line and a
// terminating signal all write out what was accepted (standard output and the log), give standard
// input's file status flags back as they were before the start, and leave the line raw and
// without echo, as the set-up made it (a line left raw keeps the next open from echoing the mat's
// bytes back to it).
#ifndef PADSTREAM_PROCESS_END_H
#define PADSTREAM_PROCESS_END_H

// Remembers what the ends restore: the line (its exclusive mode is given up) and standard input's
// flags before the start (-1: leave them).
void note_for_end(int line_fd, int stdin_flags);

// Ends the process with status: handlers held back, the tick stopped, the streams flushed,
// standard input's flags restored.
[[noreturn]] void end_process(int status);

// Ends the process by sig, its exit status naming the signal, without any message: as
// end_process, then sig's default action. A reader of standard output that takes nothing holds
// the end up for at most END_OUTPUT_WAIT_MS.
[[noreturn]] void end_by_signal(int sig);

constexpr int END_OUTPUT_WAIT_MS = 2000;

#endif
