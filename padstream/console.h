// The console step that the reading loop runs at the top of every pass: the interactive mode
// while `interacting` is set, then the forwarding of the pending command to the device and log.
#ifndef PADSTREAM_CONSOLE_H
#define PADSTREAM_CONSOLE_H

#include <atomic>
#include <cstdio>

#include "signals.h"

void console_step(int fd, FILE *fp_log);

// Set by the first console step, which takes a line that was waiting before start-up itself.
extern bool console_intake_started;

// Whether console_step has anything to do in this pass. Inline, so the reading loop pays no call
// for the common pass in record mode with no command pending.
inline bool console_step_due() {
    // cmdbuf and the flags are written by the handler; read them afresh here.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    return !console_intake_started || interacting || cmdbuf_len != 0;
}

#endif
