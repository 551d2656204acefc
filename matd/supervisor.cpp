/*
 * Starts the child processes, reads their output on the event loop, restarts portscout and
 * padstreams after a growing pause, and stops them in steps. launch() enters a child in children_
 * and starts a read on its output and on its standard error; the bytes go by kind to a padstream's
 * PadOutput, to the probe's line handler or to on_report. A child's end has two halves, the reap
 * and the closing of both streams, and finish() brings them together before the kind decides what
 * follows. Once shutdown() sets stopping_, no new child is started, and check_done() reports when
 * children_ is empty.
 */
#include "supervisor.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "child.h"
#include "log.h"
#include "report_line.h"
#include "supervisor_child.h"

namespace matd {

namespace asio = boost::asio;
using asio::posix::stream_descriptor;

std::string describe_status(int status) {
    if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    return "ended";
}

// How a child's end reads in the log: one matd stopped (quit, or its SIGTERM and SIGKILL) is
// stopped, whatever status it chose; any other end is told as it was.
std::string describe_end(int status, bool stopped_by_matd) {
    if (!stopped_by_matd) return describe_status(status);
    if (WIFSIGNALED(status)) return "stopped by signal " + std::to_string(WTERMSIG(status));
    return "stopped";
}

void MatSink::on_image(const matimage::Frame &f, matimage::Layout layout) {
    board->add_image(*mat, f, layout, mono_us(), wall_us());
}

// A status line is the mat's status, and shows among the replies as what it was.
void MatSink::on_status(std::string_view text, std::string_view line) {
    mat->add_status(text);
    mat->add_reply(line, ReplyKind::STATUS);
}

// Such a line counts as skipped besides being kept as a reply, which on_status does not do for a
// status line.
void MatSink::on_reply(std::string_view line) {
    mat->add_reply(line);
    mat->add_skipped();
}

Supervisor::Supervisor(asio::io_context &io, Config cfg, Board &board)
    : io_(io), cfg_(std::move(cfg)), board_(board) {}

Supervisor::~Supervisor() = default;

// Each slot t holds one pending action: replacing the timer destroys the old one, whose wait then
// ends with an error and does not run its fn. An expiry already queued on the loop can no longer
// be recalled, so the callbacks check the state again (stopping_, run.child, finished) before they
// act.
void Supervisor::schedule(std::unique_ptr<asio::steady_timer> &t, uint64_t ms,
                          std::function<void()> fn) {
    t = std::make_unique<asio::steady_timer>(io_, std::chrono::milliseconds(ms));
    t->async_wait([fn = std::move(fn)](const boost::system::error_code &ec) {
        if (!ec) fn();
    });
}

// The watch goes in before the scan, so that no device plugged meanwhile is missed; the
// monitoring portscout comes after, so that the first probes of the devices present are ours.
void Supervisor::start() {
    watch_devices();
    scan_devices();
    start_portscout();
    watch_stalls();
}

// Once a second: a mat whose padstream runs but whose images have stopped is stalled.
void Supervisor::watch_stalls() {
    schedule(stall_timer_, 1000, [this] {
        if (stopping_) return;
        uint64_t now = mono_us();
        for (auto &[name, run] : runs_) {
            // A mat between two padstreams, waiting for its restart, is passed over: without a
            // running child, missing images are no stall.
            Mat *m = run.child ? board_.find(name) : nullptr;
            if (m && m->check_stalled(now)) {
                log_line("%s: stalled: no image for %llu s", name.c_str(),
                         static_cast<unsigned long long>(Mat::STALL_US / 1000000));
            }
        }
        watch_stalls();
    });
}

// Returns null, with the reason logged, when the child cannot be started; the caller then plans
// what comes next. The descriptors pass to the Child, which closes them.
std::shared_ptr<Supervisor::Child> Supervisor::launch(const std::string &name,
                                                      std::vector<std::string> argv, bool pty,
                                                      Kind kind) {
    std::string error;
    ChildFds fds = start_child(argv, pty, error);
    if (fds.pid < 0) {
        log_at(LogPriority::ERR, "cannot start %s: %s", argv[0].c_str(), error.c_str());
        return nullptr;
    }
    auto c = std::make_shared<Child>(io_);
    c->kind = kind;
    c->name = name;
    c->pid = fds.pid;
    c->in.assign(fds.in);
    c->out.assign(fds.out);
    c->err.assign(fds.err);
    c->started_us = mono_us();
    // reaped() finds a child by its pid, so the entry has to be here before control goes back to
    // the loop, where the exit is taken.
    children_[c->pid] = c;
    read_out(c);
    read_err(c);
    return c;
}

void Supervisor::start_portscout() {
    if (stopping_) return;
    portscout_ = launch("", {cfg_.portscout}, false, Kind::PORTSCOUT);
    if (portscout_) {
        log_line("portscout started (pid %d)", static_cast<int>(portscout_->pid));
        return;
    }
    // The argument is how long the child ran, in milliseconds; one that never started counts as 0.
    uint64_t pause = portscout_backoff_.next_pause_ms(0);
    schedule(portscout_restart_, pause, [this] { start_portscout(); });
}

// Does nothing when matd is stopping, the mat is unknown or a padstream already runs, so a restart
// timer that fires late cannot start a second one.
void Supervisor::start_padstream(const std::string &name) {
    Run &run = runs_[name];
    Mat *m = board_.find(name);
    if (stopping_ || !m || run.child) return;
    m->set_phase(Phase::PROBING);
    auto c = launch(name, {cfg_.padstream, "-B", std::to_string(m->info().speed), name}, true,
                    Kind::PADSTREAM);
    if (!c) {
        m->set_phase(Phase::FAILED, "padstream cannot be started");
        uint64_t pause = run.backoff.next_pause_ms(0);
        schedule(run.restart, pause, [this, name] { start_padstream(name); });
        return;
    }
    // launch() has already asked for the first read, but asio never runs a handler from inside the
    // call that starts it. The sink and pad are therefore in place before any bytes arrive; with
    // pad still null they would be taken for portscout's report lines.
    c->sink.board = &board_;
    c->sink.mat = m;
    c->pad = std::make_unique<PadOutput>(c->sink);
    run.child = c;
    log_line("%s: padstream -B %ld %s started (pid %d)", name.c_str(), m->info().speed,
             name.c_str(), static_cast<int>(c->pid));
}

// One read is pending at a time, and each handler asks for the next. The handler holds c, which
// keeps the buffer alive even after children_ has dropped the child.
void Supervisor::read_out(const std::shared_ptr<Child> &c) {
    c->out.async_read_some(
        asio::buffer(c->out_buf), [this, c](const boost::system::error_code &ec, size_t n) {
            if (ec) {  // EOF, or EIO from the pty once the child has closed its side
                if (c->pad) c->pad->finish();
                stream_closed(c);
                return;
            }
            if (c->pad) {
                c->pad->feed(c->out_buf.data(), n);
            } else if (c->kind == Kind::PROBE) {
                c->out_lines.feed(c->out_buf.data(), n, [this, &c](std::string_view line, bool) {
                    on_probe_line(*c, line);
                });
            } else {
                c->out_lines.feed(c->out_buf.data(), n,
                                  [this](std::string_view line, bool) { on_report(line); });
            }
            read_out(c);
        });
}

void Supervisor::read_err(const std::shared_ptr<Child> &c) {
    c->err.async_read_some(
        asio::buffer(c->err_buf), [this, c](const boost::system::error_code &ec, size_t n) {
            const char *who = c->kind == Kind::PORTSCOUT ? "portscout" : c->name.c_str();
            auto log_err = [who](std::string_view line, bool) {
                log_line("%s: %s", who, escape_text(line).c_str());
            };
            if (!ec) {
                c->err_lines.feed(c->err_buf.data(), n, log_err);
                return read_err(c);
            }
            c->err_lines.finish(log_err);
            stream_closed(c);
        });
}

// Two streams are counted, output and standard error. If both close before the reap, the count
// goes 2, 1, 0 and reaped() calls finish(); if the reap comes first, the second close does.
void Supervisor::stream_closed(const std::shared_ptr<Child> &c) {
    if (--c->open_streams == 0 && c->reaped) finish(c);
}

void Supervisor::reaped(pid_t pid, int status) {
    auto it = children_.find(pid);
    if (it == children_.end()) return;
    auto c = it->second;
    c->reaped = true;
    c->status = status;
    // A reaped pid may be given to another process, so the next signal of the stop plan must not
    // go out.
    if (c->stop_timer) c->stop_timer->cancel();
    if (c->open_streams == 0) return finish(c);
    // What is still in its pipes comes within moments; a descendant holding them open does
    // not keep matd waiting.
    schedule(c->drain_timer, 1000, [this, c] { finish(c); });
}

// Reached from stream_closed(), reaped() or the drain timer, whichever comes first. Closing the
// streams below also aborts reads still pending, and their handlers come back here through
// stream_closed(); the finished flag turns them away.
void Supervisor::finish(const std::shared_ptr<Child> &c) {
    if (c->finished) return;
    c->finished = true;
    if (c->drain_timer) c->drain_timer->cancel();
    boost::system::error_code ignored;
    c->in.close(ignored);
    c->out.close(ignored);
    c->err.close(ignored);
    children_.erase(c->pid);
    std::string how = describe_end(c->status, c->quit_sent);
    const LogPriority prio = c->quit_sent || stopping_ ? LogPriority::INFO : LogPriority::WARNING;
    if (c->kind == Kind::PROBE) {
        probe_ended(*c);
    } else if (c->kind == Kind::PORTSCOUT) {
        portscout_.reset();
        log_at(prio, "portscout %s", how.c_str());
        if (!stopping_) {
            uint64_t pause = portscout_backoff_.next_pause_ms((mono_us() - c->started_us) / 1000);
            log_line("portscout: restart in %llu ms", static_cast<unsigned long long>(pause));
            schedule(portscout_restart_, pause, [this] { start_portscout(); });
        }
    } else {
        log_at(prio, "%s: padstream %s", c->name.c_str(), how.c_str());
        Run &run = runs_[c->name];
        Mat *m = board_.find(c->name);
        // Cleared before the mat's next phase is chosen, since start_padstream() refuses while
        // run.child is set. The comparison keeps a newer padstream from being dropped by the end
        // of an older one.
        if (run.child == c) run.child.reset();
        if (m) padstream_ended(run, *m, *c);
    }
    check_done();
}

// Decides whether the padstream comes back, and the order of the cases matters: a stop by matd, an
// unplugging, exit status 2 and a missing device node each end in GONE with no restart. Only an
// end that none of them explains is FAILED and tried again.
void Supervisor::padstream_ended(Run &run, Mat &m, const Child &c) {
    const std::string &name = m.info().name;
    bool device = access((cfg_.dev_dir + "/" + name).c_str(), F_OK) == 0;
    if (stopping_) {
        m.set_phase(Phase::GONE, "matd stopped");
    } else if (c.quit_sent || !run.present) {
        m.set_phase(Phase::GONE, "unplugged");
    } else if (WIFEXITED(c.status) && WEXITSTATUS(c.status) == 2) {
        run.present = false;  // until portscout reports it again
        m.set_phase(Phase::GONE, "line hung up");
    } else if (!device) {
        run.present = false;
        m.set_phase(Phase::GONE, "device removed");
    } else {
        uint64_t pause = run.backoff.next_pause_ms((mono_us() - c.started_us) / 1000);
        // Whole seconds, rounded down: a pause of 1500 ms shows as "1 s" here and as 1500 ms in
        // the log.
        m.set_phase(Phase::FAILED, "padstream " + describe_status(c.status) + "; restart in " +
                                       std::to_string(pause / 1000) + " s");
        log_line("%s: restart in %llu ms", name.c_str(), static_cast<unsigned long long>(pause));
        schedule(run.restart, pause, [this, name] { start_padstream(name); });
    }
}

void Supervisor::stop_child(const std::shared_ptr<Child> &c) {
    if (c->reaped || c->quit_sent) return;
    // Set for all kinds, also those that get no quit line: it marks the stop as begun, makes a
    // second call harmless, closes send_line() to the mat and has the end logged as "stopped".
    c->quit_sent = true;
    // portscout and a probe have nothing to lose: without a quit line their plan opens with
    // SIGTERM.
    const int64_t wait = cfg_.quit_wait_ms;
    // With the default wait of 2000 ms a padstream gets quit at once, SIGTERM after 2 s and
    // SIGKILL after 4 s; the others get SIGTERM at once and SIGKILL after 2 s.
    c->stop = mat::StopPlan(c->kind == Kind::PADSTREAM, {wait, wait, 0});
    stop_step(c, c->stop.begin(mat::now_us()));
}

void Supervisor::stop_step(const std::shared_ptr<Child> &c, mat::StopPlan::Action a) {
    using Action = mat::StopPlan::Action;
    const char *who = c->kind == Kind::PORTSCOUT ? "portscout" : c->name.c_str();
    const char *what = c->kind == Kind::PADSTREAM ? ": padstream"
                       : c->kind == Kind::PROBE   ? ": probe"
                                                  : "";
    if (a == Action::QUIT) {
        static const char QUIT[] = "quit\n";
        // Sends five bytes, without the terminating null. A failed write is only logged, as the
        // plan goes on to SIGTERM anyway.
        if (write(c->in.native_handle(), QUIT, sizeof QUIT - 1) < 0)
            log_line("%s: cannot send quit: %s", who, strerror(errno));
    } else if (a == Action::TERM) {
        if (c->kind == Kind::PADSTREAM)
            log_at(LogPriority::WARNING, "%s%s did not end after quit: SIGTERM", who, what);
        kill(c->pid, SIGTERM);
    } else if (a == Action::KILL) {
        // The whole group: a stopped child and anything it started end with it.
        log_at(LogPriority::WARNING, "%s%s did not end after SIGTERM: SIGKILL", who, what);
        // A negative pid addresses the process group; if that fails, the child alone is signalled.
        if (kill(-c->pid, SIGKILL) != 0) kill(c->pid, SIGKILL);
        return;  // the end of the plan for matd: SIGKILL ends it, the reap comes
    }
    const int ms = c->stop.deadline().remaining_ms();
    if (ms < 0) return;
    schedule(c->stop_timer, static_cast<uint64_t>(ms),
             [this, c] { stop_step(c, c->stop.due(mat::now_us())); });
}

// The line and its line feed go out in one write, and anything short of the full length counts as
// a failure. why is set only when false is returned.
bool Supervisor::send_line(const std::string &mat, std::string_view line, std::string &why) {
    auto it = runs_.find(mat);
    if (it == runs_.end() || !it->second.child || it->second.child->quit_sent)
        return why = "no padstream is reading this mat", false;
    std::string l(line);
    l.push_back('\n');
    ssize_t n = write(it->second.child->in.native_handle(), l.data(), l.size());
    if (n != static_cast<ssize_t>(l.size()))
        return why = "padstream does not take commands now", false;
    return true;
}

void Supervisor::shutdown(std::function<void()> done) {
    // Set first, so that timers and reads already queued find it and start nothing new.
    stopping_ = true;
    done_ = std::move(done);
    if (portscout_restart_) portscout_restart_->cancel();
    if (stall_timer_) stall_timer_->cancel();
    for (auto &[name, run] : runs_) {
        if (run.restart) run.restart->cancel();
        if (run.reprobe) run.reprobe->cancel();
    }
    probe_queue_.clear();
    if (dev_watch_) {
        boost::system::error_code ignored;
        dev_watch_->close(ignored);
    }
    auto all = children_;
    for (auto &[pid, c] : all)
        stop_child(c);
    // With no children left, done runs here, before shutdown() returns.
    check_done();
}

// Only sends the signal: the entries stay in children_ until reaped() and finish() take them out.
// Children already reaped are passed over, as their pid may no longer be theirs.
int Supervisor::kill_all() {
    int n = 0;
    for (auto &[pid, c] : children_) {
        if (c->reaped) continue;
        if (kill(-pid, SIGKILL) != 0) kill(pid, SIGKILL);
        ++n;
    }
    return n;
}

void Supervisor::check_done() {
    if (stopping_ && children_.empty() && done_) {
        // Moved out before the call, so that done runs once even if it leads back here.
        auto d = std::move(done_);
        done_ = nullptr;
        d();
    }
}

}  // namespace matd
