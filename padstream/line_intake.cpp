#include "line_intake.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "console_core.h"
#include "signals.h"

namespace {

// Typed bytes read from standard input but not yet taken as a command. Touched only by the line
// intake, which runs either in the SIGIO handler or in the main flow with SIGIO blocked.
LineSplitter typed;

// One line from standard input becomes the pending command, if none is pending. Reads stdin with
// read(2) only (never stdio), so it is safe inside the handler and disturbs no output stream.
void line_intake() {
    if (cmdbuf_len != 0) return;
    while (!typed.has_line() && !typed.ended()) {
        ssize_t n = read(STDIN_FILENO, typed.space(), typed.space_left());
        if (n > 0) {
            typed.commit(static_cast<size_t>(n));
        } else if (n == 0) {
            typed.end_input();
        } else if (errno != EINTR) {
            return;  // nothing waiting (EAGAIN) or unreadable: take nothing
        }
    }
    char line[CMD_BUF_LEN];
    size_t n = typed.take(line, sizeof line);
    if (n == 0) return;
    if (n == sizeof CMD_QUIT - 1 && std::memcmp(line, CMD_QUIT, n) == 0) {
        std::memcpy(cmdbuf, CMD_VERSION, sizeof CMD_VERSION);
        cmdbuf_len = sizeof CMD_VERSION - 1;
        interacting = 0;
        reading = 0;
        return;
    }
    // The whole line, NUL bytes included; the length last, since it marks the command pending.
    std::memcpy(cmdbuf, line, n + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    cmdbuf_len = static_cast<sig_atomic_t>(n);
}

}  // namespace

void sigio_handler(int signo) {
    (void)signo;
    int saved_errno = errno;
    line_intake();
    bump(input_generation);
    note_signal();
    errno = saved_errno;
}

void take_next_command() {
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGIO);
    // Fails only for invalid arguments. Without the block the handler could read stdin at the
    // same time, so then leave the intake to the next SIGIO.
    if (sigprocmask(SIG_BLOCK, &block, &old) != 0) return;
    line_intake();
    sigprocmask(SIG_SETMASK, &old, nullptr);
}
