/*
 * Starts a program with fork and execv and gathers its output while a test waits for something to
 * happen. The parent keeps one end of each pipe; pump does a single poll round that moves bytes
 * into out_ and err_, and the waiting methods repeat it until their condition holds or time runs
 * out. Nothing is read between those calls, so out() and err() grow only during them. Once the
 * child is reaped its status stays in status_, which is checked before any signal or further
 * waitpid, because the pid may then belong to another process.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "eventually.h"
#include "write_all.h"

namespace testsupport {

namespace {

mat::Deadline deadline_in(double s) {
    return mat::Deadline::in_ms(static_cast<long>(s * 1000));
}

// Close-on-exec keeps the parent's ends out of started programs; a child holding the write end of
// its own stdin would never see end of input.
void make_pipe(int p[2]) {
    if (pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
}

}  // namespace

std::string bin(const std::string &name) {
    return std::string(MAT_BIN_DIR) + "/" + name;
}

Process::Process(const Options &opt) {
    start(opt);
}

Process::Process(std::vector<std::string> argv) {
    Options o;
    o.argv = std::move(argv);
    start(o);
}

void Process::start(const Options &opt) {
    int pin[2] = {-1, -1}, pout[2] = {-1, -1}, perr[2] = {-1, -1};
    // Only streams left at -1 get a pipe. For the others the pair stays -1, which the closing code
    // after the fork relies on.
    if (opt.stdin_fd == -1) make_pipe(pin);
    if (opt.stdout_fd == -1) make_pipe(pout);
    if (opt.stderr_fd == -1) make_pipe(perr);
    // A child that dies early must not kill the test with SIGPIPE on write_stdin.
    ::signal(SIGPIPE, SIG_IGN);

    // The pointers refer to the strings in opt.argv, which must live until execv; execv needs the
    // null at the end.
    std::vector<char *> args;
    for (const auto &a : opt.argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);

    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        if (opt.new_session) setsid();
        auto place = [](int from, int to) {
            // dup2 onto the same number does nothing and would leave close-on-exec set, so the
            // stream would vanish at execv. A real dup2 copy has the flag clear.
            if (from == to) {
                int fl = fcntl(from, F_GETFD);
                fcntl(from, F_SETFD, fl & ~FD_CLOEXEC);
            } else {
                dup2(from, to);
            }
        };
        if (opt.stdin_fd == -1)
            place(pin[0], 0);
        else if (opt.stdin_fd == -2)
            close(0);
        else
            place(opt.stdin_fd, 0);
        if (opt.stdout_fd == -1)
            place(pout[1], 1);
        else if (opt.stdout_fd == -2)
            close(1);
        else
            place(opt.stdout_fd, 1);
        if (opt.stderr_fd == -1)
            place(perr[1], 2);
        else if (opt.stderr_fd == -2)
            close(2);
        else
            place(opt.stderr_fd, 2);
        ::signal(SIGPIPE, SIG_DFL);
        // The signal mask survives both fork and execv, so signals blocked in the test would stay
        // blocked in the program.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // 126 marks a failed chdir and 127 a failed execv. _exit skips the exit handlers and stdio
        // buffers copied from the test. A relative program path is resolved from the new folder.
        if (!opt.cwd.empty() && chdir(opt.cwd.c_str()) != 0) _exit(126);
        for (const auto &e : opt.env)
            putenv(const_cast<char *>(e.c_str()));
        execv(args[0], args.data());
        _exit(127);
    }
    // The child's ends must go here: with a write end still open in the parent, reading the output
    // would never reach its end.
    if (pin[0] >= 0) close(pin[0]);
    if (pout[1] >= 0) close(pout[1]);
    if (perr[1] >= 0) close(perr[1]);
    in_ = pin[1];
    out_fd_ = pout[0];
    err_fd_ = perr[0];
}

Process::~Process() {
    close_stdin();
    // After SIGKILL the blocking waitpid leaves no zombie.
    if (!status_) {
        kill(pid_, SIGKILL);
        int st;
        waitpid(pid_, &st, 0);
    }
    if (out_fd_ >= 0) close(out_fd_);
    if (err_fd_ >= 0) close(err_fd_);
}

bool Process::write_stdin(std::string_view data) {
    // A child that takes nothing for this long has hung: the test fails instead of waiting.
    return mat::write_all(in_, data.data(), data.size(), mat::Deadline::in_ms(30000)).ok();
}

// Gives the child end of input. A second call does nothing, since in_ is then -1.
void Process::close_stdin() {
    if (in_ >= 0) close(in_);
    in_ = -1;
}

void Process::signal(int sig) {
    if (!status_) kill(pid_, sig);
}

void Process::pump(double timeout_s) {
    const mat::Deadline deadline = deadline_in(timeout_s);
    for (;;) {
        pollfd fds[2];
        int n = 0;
        if (out_fd_ >= 0) fds[n++] = {out_fd_, POLLIN, 0};
        if (err_fd_ >= 0) fds[n++] = {err_fd_, POLLIN, 0};
        if (n == 0) return;
        // The remaining time is worked out anew, so an interrupted poll does not extend the wait.
        int r = poll(fds, static_cast<nfds_t>(n), deadline.remaining_ms());
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return;
        for (int i = 0; i < n; ++i) {
            // A hang-up still leads to a read, since output may be waiting in the pipe; only a
            // read of 0 or an error ends the stream.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[65536];
            ssize_t k = read(fds[i].fd, buf, sizeof buf);
            std::string &dst = fds[i].fd == out_fd_ ? out_ : err_;
            if (k > 0) {
                dst.append(buf, static_cast<size_t>(k));
            } else if (k == 0 || errno != EINTR) {
                // A reference to the member, so that setting it to -1 marks the stream as ended
                // for later rounds.
                int &fd = fds[i].fd == out_fd_ ? out_fd_ : err_fd_;
                close(fd);
                fd = -1;
            }
        }
        return;  // one round; callers loop with their own deadline
    }
}

bool Process::pump_until(const std::function<bool()> &pred, double timeout_s) {
    const mat::Deadline deadline = deadline_in(timeout_s);
    while (!pred()) {
        if (deadline.expired() || (out_fd_ < 0 && err_fd_ < 0)) return pred();
        pump(0.2);  // returns as soon as output comes
    }
    return true;
}

bool Process::wait_out(const std::function<bool(const std::string &)> &pred, double timeout_s) {
    return pump_until([&] { return pred(out_); }, timeout_s);
}

bool Process::wait_out_contains(std::string_view needle, double timeout_s) {
    return pump_until([&] { return out_.find(needle) != std::string::npos; }, timeout_s);
}

bool Process::wait_err_contains(std::string_view needle, double timeout_s) {
    return pump_until([&] { return err_.find(needle) != std::string::npos; }, timeout_s);
}

bool Process::running() {
    if (status_) return false;
    int st;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    // The status can be fetched only once, so it is kept for wait and the destructor.
    if (r == pid_) status_ = st;
    return !status_;
}

std::optional<int> Process::wait(double timeout_s) {
    // Collect output meanwhile, so that the child never blocks on a full pipe.
    const bool ended = eventually(
        [&] {
            if (out_fd_ >= 0 || err_fd_ >= 0) pump(0.05);
            return !running();
        },
        timeout_s);
    // On time-out the child is left running, and wait may be called again.
    if (!ended) return std::nullopt;
    // Drain what is left in the pipes (a grandchild may hold them; do not wait for ever).
    const mat::Deadline drain = deadline_in(2.0);
    while ((out_fd_ >= 0 || err_fd_ >= 0) && !drain.expired())
        pump(0.1);
    return status_;
}

// The exit code counts only after a normal exit, so death by a signal never passes for code 0.
bool exited_with(int status, int code) {
    return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

bool killed_by(int status, int sig) {
    return WIFSIGNALED(status) && WTERMSIG(status) == sig;
}

std::string describe_status(int status) {
    if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return std::string("signal ") + strsignal(WTERMSIG(status));
    return "status " + std::to_string(status);
}

}  // namespace testsupport
