// The line intake: typed lines from standard input become the pending command (cmdbuf), one at a
// time, in the order typed. It runs in the SIGIO handler, and from the main flow (with SIGIO held
// back) right after a command has been dealt with.
#ifndef PADSTREAM_LINE_INTAKE_H
#define PADSTREAM_LINE_INTAKE_H

// The SIGIO handler: takes one typed line from standard input as the pending command when none
// is pending; "quit\n" becomes "version\n" and clears `interacting` and `reading`.
void sigio_handler(int signo);

// The line intake run from the main flow, with SIGIO held back meanwhile. Run it right after
// marking the pending command empty: a line may already be waiting in the intake's own buffer,
// and no further SIGIO would come for it.
void take_next_command();

#endif
