#include "console.h"

#include <atomic>
#include <cstring>

#include "console_core.h"
#include "device_line.h"
#include "interact.h"
#include "line_intake.h"
#include "signals.h"

bool console_intake_started = false;

void console_step(int fd, FILE *fp_log) {
    // Lines written before standard input became signal-driven raise no SIGIO of their own; with
    // a silent mat they would wait for ever, so the first step takes one itself.
    if (!console_intake_started) {
        console_intake_started = true;
        take_next_command();
    }
    if (interacting) interact(fd);
    // cmdbuf is written by the handler; read it afresh here.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    size_t n = static_cast<size_t>(cmdbuf_len);
    if (n == 0) return;
    send_to_device(fd, cmdbuf, n);
    if (fp_log != nullptr) std::fwrite(cmdbuf, 1, n, fp_log);
    interacting = pending_is(CMD_STOP) ? 1 : 0;
    cmdbuf_len = 0;
    take_next_command();
}
