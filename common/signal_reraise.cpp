/*
 * Lets a signal take its default action from within its own handler, and installs handlers.
 */
#include "signal_reraise.h"

#include <signal.h>

#include <cerrno>

namespace mat {

void raise_default(int sig) {
    int saved_errno = errno;
    struct sigaction dfl {};
    struct sigaction old {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, &old);
    sigset_t only;
    sigset_t prev;
    sigemptyset(&only);
    sigaddset(&only, sig);
    // A signal is normally blocked while its handler runs; without this, raise() would only leave
    // it pending.
    sigprocmask(SIG_UNBLOCK, &only, &prev);
    raise(sig);  // a terminating signal ends the process here; a stop signal waits for SIGCONT
    // The mask goes back before the handler, so a new sig waits until the running handler returns.
    sigprocmask(SIG_SETMASK, &prev, nullptr);
    sigaction(sig, &old, nullptr);
    errno = saved_errno;
}

int set_signal_handler(int sig, void (*fn)(int), std::initializer_list<int> also_block, int flags) {
    struct sigaction sa {};
    sa.sa_handler = fn;
    sigemptyset(&sa.sa_mask);
    for (int s : also_block)
        sigaddset(&sa.sa_mask, s);
    sa.sa_flags = flags;
    return sigaction(sig, &sa, nullptr) == 0 ? 0 : errno;
}

}  // namespace mat
