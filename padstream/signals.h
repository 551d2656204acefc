// State shared between padstream's signal handlers and its main flow, and the race-free wait.
//
// Handlers (all installed without SA_RESTART):
//   timeout_handler   SIGALRM, the tick: once a second for the whole run. It wakes a wait on a
//                     silent line, so that a hung-up line (which raises no SIGIO) is noticed.
//   sigio_handler     SIGIO (line_intake.h): the line intake.
//   terminate_handler SIGTERM, SIGINT, SIGHUP, SIGQUIT: notes the signal in `stop_signal`; the
//                     main flow ends the process at its next read of the device, with everything
//                     accepted written out (process_end.h).
//   Every handler calls note_signal() before it returns. The wait below relies on that: it sleeps
//   only while the generation counter still has the value noted before the read that came back
//   empty.
//
// The wait, as the byte source (device_line.h) uses it on an empty read:
//
//     WaitMark mark = note_wait_mark();           // before the read; no system call
//     ... the read comes back empty ...
//     wait_for_signal(mark);
//
// wait_for_signal() blocks the handled signals, then suspends with the old mask only if nothing
// has happened since the mark was taken: the generation counter is unchanged, no command is
// pending, `reading` is still set, `interacting` has the noted value and no terminating signal
// has come. Afterwards it restores the old mask. A signal that arrived between the read and the
// wait therefore ends the wait at once (the counter has moved), and one that arrives while the
// signals are blocked is delivered inside sigsuspend. The busy path (bytes waiting) makes no
// system call at all.
#ifndef PADSTREAM_SIGNALS_H
#define PADSTREAM_SIGNALS_H

#include <csignal>

#include "console_core.h"

// The reading loop runs while this is not 0; only the operator's "quit" clears it.
extern volatile sig_atomic_t reading;
// 1 while the console is in the interactive mode.
extern volatile sig_atomic_t interacting;
// The pending command: its first cmdbuf_len bytes, followed by a NUL (for the exec pattern);
// empty while cmdbuf_len is 0. A typed NUL byte is data like any other. The intake writes the
// bytes first and the length last.
extern char cmdbuf[CMD_BUF_LEN];
extern volatile sig_atomic_t cmdbuf_len;
// Bumped by every handler; read by the wait to tell whether a signal came after the mark.
extern volatile sig_atomic_t signal_generation;
// Bumped by the SIGIO handler only: input arrived (a pause of the playback ends early at it).
extern volatile sig_atomic_t input_generation;
// Bumped by the tick only.
extern volatile sig_atomic_t tick_count;
// The terminating signal that came, or 0.
extern volatile sig_atomic_t stop_signal;

// The tick's period.
constexpr int TICK_MS = 1000;

// Async-signal-safe: advance a counter (wraps without overflow).
inline void bump(volatile sig_atomic_t &counter) {
    sig_atomic_t g = counter;
    counter = (g >= 0x3fffffff) ? 0 : g + 1;
}
inline void note_signal() {
    bump(signal_generation);
}

// Whether the pending command is exactly the NUL-terminated text cmd.
bool pending_is(const char *cmd);

// The SIGALRM handler, the tick.
void timeout_handler(int sig);
// The handler of the terminating signals.
void terminate_handler(int sig);

// The signals that end padstream, each with terminate_handler.
constexpr int TERMINATING_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

// Installs terminate_handler for each terminating signal that is not ignored (a signal ignored at
// start, as under nohup, stays ignored). False with errno set when sigaction fails.
bool install_terminate_handlers();

// Adds SIGIO, SIGALRM and the terminating signals to set.
void add_handled_signals(sigset_t *set);

struct WaitMark {
    sig_atomic_t generation;
    sig_atomic_t interacting;
};

// Note the generation counter and the mode; take it before the read that may come back empty.
inline WaitMark note_wait_mark() {
    return WaitMark{signal_generation, interacting};
}

// Sleep until a handled signal, unless one has been handled since `mark` was taken, a command is
// pending, `reading` is cleared, the mode has changed or a terminating signal has come. Returns
// at once if the signal mask cannot be changed.
void wait_for_signal(const WaitMark &mark);

#endif
