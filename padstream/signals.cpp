/*
 * Holds the state that the signal handlers and the main flow share, and the wait built on it.
 * Handlers only store flags and advance counters; the main flow reads them and decides what to do.
 */
#include "signals.h"

#include <cstring>

volatile sig_atomic_t reading = 1;
volatile sig_atomic_t interacting = 0;
char cmdbuf[CMD_BUF_LEN] = {0};
volatile sig_atomic_t cmdbuf_len = 0;
volatile sig_atomic_t signal_generation = 0;
volatile sig_atomic_t input_generation = 0;
volatile sig_atomic_t tick_count = 0;
volatile sig_atomic_t stop_signal = 0;

bool pending_is(const char *cmd) {
    size_t n = std::strlen(cmd);
    // Comparing the length first keeps a longer command that merely begins with cmd from matching.
    return static_cast<size_t>(cmdbuf_len) == n && std::memcmp(cmdbuf, cmd, n) == 0;
}

void timeout_handler(int sig) {
    (void)sig;
    bump(tick_count);
    note_signal();
}

void terminate_handler(int sig) {
    stop_signal = sig;
    note_signal();
}

bool install_terminate_handlers() {
    for (int sig : TERMINATING_SIGNALS) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) != 0) return false;
        if (old.sa_handler == SIG_IGN) continue;
        struct sigaction sa {};
        sa.sa_handler = terminate_handler;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;
        if (sigaction(sig, &sa, nullptr) != 0) return false;
    }
    return true;
}

// The wait blocks exactly this set. A signal whose handler changes the tested state must be in it,
// or it could run between the test and the suspend and its wake-up would be lost.
void add_handled_signals(sigset_t *set) {
    sigaddset(set, SIGIO);
    sigaddset(set, SIGALRM);
    for (int sig : TERMINATING_SIGNALS)
        sigaddset(set, sig);
}

void wait_for_signal(const WaitMark &mark) {
    sigset_t block, old;
    sigemptyset(&block);
    add_handled_signals(&block);
    // sigprocmask fails only for an invalid argument; then there is nothing safe to wait on and the
    // caller simply reads again.
    if (sigprocmask(SIG_BLOCK, &block, &old) != 0) return;
    // Tested only after blocking, so no handler in the set can change these values before
    // sigsuspend.
    if (signal_generation == mark.generation && cmdbuf_len == 0 && reading &&
        interacting == mark.interacting && stop_signal == 0) {
        // Always returns -1 with EINTR once a handler has run; nothing to report.
        sigsuspend(&old);
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
}
