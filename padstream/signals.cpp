#include "signals.h"

volatile sig_atomic_t reading = 1;
volatile sig_atomic_t interacting = 0;
char cmdbuf[CMDBUF_LEN] = {0};
volatile sig_atomic_t signal_generation = 0;

void timeout_handler(int sig) {
    (void)sig;
    note_signal();
}

void wait_for_signal(const WaitMark &mark) {
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGIO);
    sigaddset(&block, SIGALRM);
    // sigprocmask fails only for an invalid argument; then there is nothing safe to wait on and the
    // caller simply reads again.
    if (sigprocmask(SIG_BLOCK, &block, &old) != 0) return;
    if (signal_generation == mark.generation && cmdbuf[0] == 0 && reading == mark.reading &&
        interacting == mark.interacting) {
        // Always returns -1 with EINTR once a handler has run; nothing to report.
        sigsuspend(&old);
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
}
