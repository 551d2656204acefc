#include "process_end.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "signal_reraise.h"
#include "signals.h"

namespace {

int end_line_fd = -1;
int end_stdin_flags = -1;

// No handler may run once standard input blocks again (the line intake would block in it). The
// tick goes on during the flush: it cuts a write to a stuck reader of standard output short, so a
// signal's end is not held up for ever (the output's writer gives up after END_OUTPUT_WAIT_MS).
void settle() {
    sigset_t block;
    sigemptyset(&block);
    add_handled_signals(&block);
    sigdelset(&block, SIGALRM);
    sigprocmask(SIG_BLOCK, &block, nullptr);
    // Each of these may fail (a hung-up line, a full disk); the end goes on regardless.
    std::fflush(nullptr);
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigemptyset(&block);
    sigaddset(&block, SIGALRM);
    sigprocmask(SIG_BLOCK, &block, nullptr);
    if (end_line_fd >= 0) ioctl(end_line_fd, TIOCNXCL);
    if (end_stdin_flags >= 0) fcntl(STDIN_FILENO, F_SETFL, end_stdin_flags);
}

}  // namespace

void note_for_end(int line_fd, int stdin_flags) {
    end_line_fd = line_fd;
    end_stdin_flags = stdin_flags;
}

void end_process(int status) {
    settle();
    std::exit(status);
}

void end_by_signal(int sig) {
    stop_signal = sig;  // the output's writes are bounded from here on
    settle();
    mat::raise_default(sig);
    _exit(128 + sig);  // not reached: the default action of each terminating signal ends us
}
