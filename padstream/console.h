// The operator console: the SIGIO handler (line intake), the console step that the reading loop
// runs at the top of every pass, and the complete writes to the device that both modes use.
#ifndef PADSTREAM_CONSOLE_H
#define PADSTREAM_CONSOLE_H

#include <atomic>
#include <cstddef>
#include <cstdio>

#include "signals.h"

// The SIGIO handler: takes one typed line from standard input as the pending command (cmdbuf)
// when none is pending; "quit\n" becomes "version\n" and clears `interacting` and `reading`.
void sigio_handler(int signo);

// Runs at the top of every pass of read_bin, before the device is read: the interactive mode
// while `interacting` is set, then the forwarding of the pending command to the device and log.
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

// The line intake run from the main flow, with SIGIO held back meanwhile. Run it right after
// marking the pending command empty: a line may already be waiting in the intake's own buffer,
// and no further SIGIO would come for it.
void take_next_command();

// How long a write to the device may go without progress before the rest is given up.
constexpr int DEVICE_WRITE_STALL_MS = 5000;

// Writes all len bytes to the non-blocking device, waiting for room (poll) on EAGAIN and
// retrying after interruptions. If the device takes no byte for stall_ms or the write fails,
// says so on stderr with errno and returns false.
bool send_to_device(int fd, const char *buf, size_t len, int stall_ms = DEVICE_WRITE_STALL_MS);

#endif
