// State shared between padstream's signal handlers and its main flow, and the race-free wait.
//
// Handlers:
//   Every handler padstream installs (timeout_handler for SIGALRM, sigio_handler for SIGIO) must
//   call note_signal() before it returns. The wait below relies on that: it sleeps only while the
//   generation counter still has the value noted before the read that came back empty.
//
// The wait, as the reading loop and the interactive mode use it, once per pass:
//
//     WaitMark mark = note_wait_mark();           // before the read; no system call
//     unsigned char c;
//     int r = device_next_byte(fd, &c);           // device_input.h
//     if (r == DEVICE_EMPTY) { wait_for_signal(mark); continue; }
//
// wait_for_signal() blocks SIGIO and SIGALRM, then suspends with the old mask only if nothing has
// happened since the mark was taken: the generation counter is unchanged, no command is pending
// (cmdbuf[0] == 0) and `reading` and `interacting` still have the noted values. Afterwards it
// restores the old mask. A signal that arrived between the read and the wait therefore ends the
// wait at once (the counter has moved), and one that arrives while the signals are blocked is
// delivered inside sigsuspend. The busy path (bytes waiting) makes no system call at all.
#ifndef PADSTREAM_SIGNALS_H
#define PADSTREAM_SIGNALS_H

#include <csignal>

constexpr int CMDBUF_LEN = 400;

// The reading loop runs while this is not 0; only the operator's "quit" clears it.
extern volatile sig_atomic_t reading;
// 1 while the console is in the interactive mode.
extern volatile sig_atomic_t interacting;
// The pending command: empty while cmdbuf[0] is 0, else one line of at most 399 characters.
extern char cmdbuf[CMDBUF_LEN];
// Bumped by every handler; read by the wait to tell whether a signal came after the mark.
extern volatile sig_atomic_t signal_generation;

// Async-signal-safe: advance the generation counter (wraps without overflow).
inline void note_signal() {
    sig_atomic_t g = signal_generation;
    signal_generation = (g >= 0x3fffffff) ? 0 : g + 1;
}

// The SIGALRM handler: it only marks that a signal was handled.
void timeout_handler(int sig);

struct WaitMark {
    sig_atomic_t generation;
    sig_atomic_t reading;
    sig_atomic_t interacting;
};

// Note the generation counter and the two flags; take it before the read that may come back empty.
inline WaitMark note_wait_mark() {
    return WaitMark{signal_generation, reading, interacting};
}

// Sleep until a handled signal, unless one has been handled since `mark` was taken, a command is
// pending or a flag has changed. Returns at once if the signal mask cannot be changed.
void wait_for_signal(const WaitMark &mark);

#endif
