#include "console.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include "console_core.h"
#include "interact.h"
#include "signals.h"
#include "texts.h"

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

long elapsed_ms(const timespec &since) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - since.tv_sec) * 1000 + (now.tv_nsec - since.tv_nsec) / 1000000;
}

}  // namespace

bool console_intake_started = false;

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

bool send_to_device(int fd, const char *buf, size_t len, int stall_ms) {
    size_t done = 0;
    timespec progress;
    clock_gettime(CLOCK_MONOTONIC, &progress);
    while (done < len) {
        ssize_t n = write(fd, buf + done, len - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            clock_gettime(CLOCK_MONOTONIC, &progress);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
            int saved = n < 0 ? errno : EAGAIN;
            long left = stall_ms - elapsed_ms(progress);
            if (left <= 0) {
                errno = saved;
            } else {
                pollfd p = {fd, POLLOUT, 0};
                int r = poll(&p, 1, static_cast<int>(left));
                // Room, time-out (checked above) or a signal; a terminating one ends the wait.
                if ((r >= 0 || errno == EINTR) && stop_signal == 0) continue;
            }
        }
        int err = errno;
        std::fprintf(stderr, TXT_SEND_INCOMPLETE, done, len);
        std::fprintf(stderr, TXT_ERRNO, err, std::strerror(err));
        return false;
    }
    return true;
}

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
