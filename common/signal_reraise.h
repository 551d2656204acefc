// Handing a caught signal on to its default action, for handlers that first put something back
// (the terminal's echo, its screen). Every function here is async-signal-safe.
//
// A terminating handler is: restore what the program changed, then raise_default(sig). The
// process then ends by the signal itself, so its parent sees the true cause (a shell prints
// nothing for SIGINT, 128+n as status). A stop handler (SIGTSTP) does the same; raise_default
// returns once the process is continued, with the handler back in place, and the handler takes
// the terminal over again.
#ifndef MAT_SIGNAL_RERAISE_H
#define MAT_SIGNAL_RERAISE_H

#include <initializer_list>

namespace mat {

// Restore, reset to default, unblock, raise: sets sig's action to SIG_DFL, unblocks sig and
// raises it. If the process goes on (a stop signal, continued later; or a signal whose default
// is to be ignored) the previous action and signal mask are put back before it returns.
// errno is kept.
void raise_default(int sig);

// Installs fn for sig, with the signals in also_block blocked while it runs (sig itself is
// always blocked) and sa_flags flags (no SA_RESTART unless given). Returns 0, or the errno of
// the failing sigaction.
int set_signal_handler(int sig, void (*fn)(int), std::initializer_list<int> also_block = {},
                       int flags = 0);

}  // namespace mat

#endif
