#include "reader_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "write_all.h"

namespace padview {

void ReaderProcess::close_fd(int &fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

ReaderProcess::~ReaderProcess() {
    if (pid_ > 0 && status_ < 0) stop(nullptr);
    close_fd(out_);
    close_fd(in_);
    close_fd(err_);
}

bool ReaderProcess::start(const std::vector<std::string> &argv, std::string &err) {
    name_ = argv.empty() ? "" : argv[0].substr(argv[0].rfind('/') + 1);
    auto fail = [&](const char *what) {
        err = std::string(what) + ": " + strerror(errno);
        return false;
    };
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) return fail("posix_openpt");
    out_ = master;
    if (grantpt(master) != 0 || unlockpt(master) != 0) return fail("grantpt");
    char slave_name[128];
    if (ptsname_r(master, slave_name, sizeof slave_name) != 0) return fail("ptsname");
    int slave = open(slave_name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) return fail(slave_name);
    termios ts;
    if (tcgetattr(slave, &ts) != 0) {
        close(slave);
        return fail("tcgetattr");
    }
    cfmakeraw(&ts);  // bytes as printed: no CR added, no echo of anything
    if (tcsetattr(slave, TCSANOW, &ts) != 0) {
        close(slave);
        return fail("tcsetattr");
    }
    int in[2], er[2], status[2];
    if (pipe2(in, O_CLOEXEC) != 0) {
        close(slave);
        return fail("pipe");
    }
    if (pipe2(er, O_CLOEXEC) != 0 || pipe2(status, O_CLOEXEC) != 0) {
        close(slave), close(in[0]), close(in[1]);
        return fail("pipe");
    }
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        close(slave), close(in[0]), close(in[1]), close(er[0]), close(er[1]);
        close(status[0]), close(status[1]);
        return fail("fork");
    }
    if (pid == 0) {
        // The child: only async-signal-safe calls until exec. It ends with padview, however
        // padview ends (a signal's default action included), so it never holds the mat's line
        // alone.
        if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) _exit(127);
        struct sigaction dfl;
        memset(&dfl, 0, sizeof dfl);
        dfl.sa_handler = SIG_DFL;
        sigaction(SIGPIPE, &dfl, nullptr);
        if (dup2(in[0], 0) < 0 || dup2(slave, 1) < 0 || dup2(er[1], 2) < 0) _exit(127);
        execvp(args[0], args.data());
        int e = errno;
        ssize_t w = write(status[1], &e, sizeof e);
        (void)w;
        _exit(127);
    }
    pid_ = pid;
    close(slave), close(in[0]), close(er[1]), close(status[1]);
    in_ = in[1];
    err_ = er[0];
    int e = 0;
    ssize_t n;
    do {
        n = read(status[0], &e, sizeof e);
    } while (n < 0 && errno == EINTR);
    close(status[0]);
    if (n == static_cast<ssize_t>(sizeof e)) {
        waitpid(pid_, &status_, 0);
        errno = e;
        return fail(("cannot run " + argv[0]).c_str());
    }
    return true;
}

bool ReaderProcess::send_line(const std::string &line) {
    if (in_ < 0) return false;
    std::string s = line + "\n";
    return mat::write_all(in_, s.data(), s.size(), mat::Deadline::in_ms(1000)).ok();
}

int ReaderProcess::poll_exit() {
    if (pid_ <= 0) return -1;
    if (status_ >= 0) return status_;
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) status_ = st;
    return status_;
}

int ReaderProcess::stop(const char *quit_line) {
    if (pid_ <= 0) return -1;
    if (quit_line) send_line(quit_line);
    close_fd(in_);
    // Up to 2 s for the quit, then a SIGTERM, then a SIGKILL.
    for (int step = 0; step < 3 && poll_exit() < 0; ++step) {
        if (step == 1) kill(pid_, SIGTERM);
        if (step == 2) kill(pid_, SIGKILL);
        mat::Deadline d = mat::Deadline::in_ms(step == 2 ? 5000 : 2000);
        while (poll_exit() < 0 && !d.expired()) {
            // Drain the output so a reader blocked on a full terminal can end.
            char buf[4096];
            pollfd p{out_, POLLIN, 0};
            if (out_ >= 0 && poll(&p, 1, 20) > 0 && read(out_, buf, sizeof buf) <= 0)
                close_fd(out_);
            if (out_ < 0) poll(nullptr, 0, 20);
        }
    }
    return status_;
}

}  // namespace padview
