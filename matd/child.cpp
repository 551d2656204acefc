/*
 * Translates matd's fixed choices into the process module's options, then the outcome into either
 * a filled ChildFds or the failed step with the system's error text.
 */
#include "child.h"

#include <signal.h>

#include <cstring>

#include "child_process.h"

namespace matd {

ChildFds start_child(const std::vector<std::string> &argv, bool out_pty, std::string &error) {
    mat::ChildOptions opt;
    opt.out_pty = out_pty;
    opt.death_signal = SIGTERM;
    opt.nonblocking = true;
    mat::ChildProcess p;
    mat::ChildStart r = mat::start_child(argv, opt, p);
    if (!r.ok()) {
        error = std::string(r.step) + ": " + strerror(r.error);
        return {};
    }
    return {p.pid, p.in, p.out, p.err};
}

}  // namespace matd
