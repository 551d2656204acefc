/*
 * Owns one child process and the three descriptors tied to it, from launch to reaping. A
 * descriptor of -1 means closed and a status of -1 means not yet reaped, and the methods steer by
 * these two marks. Stopping repeats a cycle of polling for the exit, taking the next planned
 * action and draining output, until a status arrives or the plan gives up.
 */
#include "reader_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "child_process.h"
#include "stop_plan.h"
#include "write_all.h"

namespace padview {

void ReaderProcess::close_fd(int &fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

ReaderProcess::~ReaderProcess() {
    // Stops only a child that was started and not yet reaped; with no quit line, closing its input
    // is the first request to end.
    if (pid_ > 0 && status_ < 0) stop(nullptr);
    close_fd(out_);
    close_fd(in_);
    close_fd(err_);
}

bool ReaderProcess::start(const std::vector<std::string> &argv, std::string &err) {
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole word is kept;
    // "/usr/bin/cat" becomes "cat".
    name_ = argv.empty() ? "" : argv[0].substr(argv[0].rfind('/') + 1);
    mat::ChildOptions opt;
    opt.search_path = true;
    opt.out_pty = true;
    // It ends with padview, however padview ends, so it never holds the mat's line alone.
    opt.death_signal = SIGTERM;
    mat::ChildProcess p;
    mat::ChildStart r = mat::start_child(argv, opt, p);
    if (!r.ok()) {
        const bool exec = std::strcmp(r.step, "exec") == 0;
        err = (exec ? "cannot run " + argv[0] : std::string(r.step)) + ": " + strerror(r.error);
        return false;
    }
    pid_ = p.pid;
    in_ = p.in;
    out_ = p.out;
    err_ = p.err;
    return true;
}

bool ReaderProcess::send_line(const std::string &line) {
    if (in_ < 0) return false;
    std::string s = line + "\n";
    return mat::write_all(in_, s.data(), s.size(), mat::Deadline::in_ms(1000)).ok();
}

int ReaderProcess::poll_exit() {
    if (pid_ <= 0) return -1;
    // A child can be reaped only once, so the status is kept and later calls answer from it.
    if (status_ >= 0) return status_;
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) status_ = st;
    return status_;
}

int ReaderProcess::stop(const char *quit_line) {
    if (pid_ <= 0) return -1;
    // The quit is the line (if any) and the end of the reader's standard input.
    mat::StopPlan plan(true);
    // The exit is polled before each action, so no signal goes to a pid that has already been
    // reaped and might be in use again.
    for (auto a = plan.begin(mat::now_us()); poll_exit() < 0; a = plan.due(mat::now_us())) {
        if (a == mat::StopPlan::Action::QUIT) {
            if (quit_line) send_line(quit_line);
            // Closing the input gives end of file even to a reader that ignores the quit line.
            close_fd(in_);
        }
        if (a == mat::StopPlan::Action::TERM) kill(pid_, SIGTERM);
        if (a == mat::StopPlan::Action::KILL) kill(pid_, SIGKILL);
        if (a == mat::StopPlan::Action::GIVE_UP) break;
        // Drain the output meanwhile, so a reader blocked on a full terminal can end.
        const int wait_ms = std::min(plan.deadline().remaining_ms(), 20);
        char buf[4096];
        pollfd p{out_, POLLIN, 0};
        if (out_ >= 0 && poll(&p, 1, wait_ms) > 0 && read(out_, buf, sizeof buf) <= 0)
            close_fd(out_);
        // With the output closed there is nothing to wait on, so an empty poll does the sleeping;
        // otherwise the loop would spin.
        if (out_ < 0) poll(nullptr, 0, wait_ms);
    }
    return status_;
}

}  // namespace padview
