#include "child.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace matd {

namespace {

void close_fd(int &fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

std::string failed(const char *what) {
    return std::string(what) + ": " + strerror(errno);
}

// A pty pair with the slave in raw mode; the master is ours, the slave the child's.
bool open_raw_pty(int &master, int &slave, std::string &error) {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) return error = failed("posix_openpt"), false;
    char name[64];
    if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0)
        return error = failed("pty set-up"), false;
    slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) return error = failed("open pty slave"), false;
    termios t{};
    if (tcgetattr(slave, &t) != 0) return error = failed("tcgetattr pty"), false;
    cfmakeraw(&t);
    if (tcsetattr(slave, TCSANOW, &t) != 0) return error = failed("tcsetattr pty"), false;
    return true;
}

bool set_nonblock(int fd) {
    int fl = fcntl(fd, F_GETFL);
    return fl >= 0 && fcntl(fd, F_SETFL, fl | O_NONBLOCK) == 0;
}

}  // namespace

ChildFds start_child(const std::vector<std::string> &argv, bool out_pty, std::string &error) {
    ChildFds c;
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    auto cleanup = [&] {
        for (int *p : {in, out, err}) {
            close_fd(p[0]);
            close_fd(p[1]);
        }
    };
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        error = failed("pipe2");
        cleanup();
        return c;
    }
    bool out_ok = out_pty ? open_raw_pty(out[0], out[1], error) : pipe2(out, O_CLOEXEC) == 0;
    if (!out_ok) {
        if (!out_pty) error = failed("pipe2");
        cleanup();
        return c;
    }
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0) {
        error = failed("fork");
        cleanup();
        return c;
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        setpgid(0, 0);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        for (int s = 1; s < NSIG; ++s)
            sigaction(s, &dfl, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (dup2(in[0], 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0) _exit(127);
        // Nothing of matd's (its listening socket, other children's pipes) leaks into a child.
        close_range(3, ~0U, 0);
        execv(args[0], args.data());
        static const char msg[] = "matd: cannot run the program\n";
        ssize_t ignored = write(2, msg, sizeof msg - 1);
        (void)ignored;
        _exit(127);
    }
    close_fd(in[0]);
    close_fd(out[1]);
    close_fd(err[1]);
    c.pid = pid;
    c.in = in[1];
    c.out = out[0];
    c.err = err[0];
    if (!set_nonblock(c.in) || !set_nonblock(c.out) || !set_nonblock(c.err)) {
        // Still usable through the event loop, which sets non-blocking mode itself.
        error = failed("fcntl O_NONBLOCK");
    }
    return c;
}

}  // namespace matd
