// The children: portscout in monitoring mode, and one padstream per binary mat it reports.
// Everything runs on matd's one event loop: the children's pipes and ptys, their exits (reaped
// by the caller on SIGCHLD), the timers of the quit/SIGTERM escalation and of the restarts.
#ifndef MATD_SUPERVISOR_H
#define MATD_SUPERVISOR_H

#include <sys/types.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "backoff.h"
#include "board.h"
#include "mat_control.h"
#include "stop_plan.h"
#include "tare_store.h"

namespace matd {

class Supervisor : public MatControl {
  public:
    struct Config {
        std::string padstream, portscout;
        std::string dev_dir = "/dev";
        int quit_wait_ms = 2000;  // after "quit", before SIGTERM (and again before SIGKILL)
    };

    Supervisor(boost::asio::io_context &io, Config cfg, Board &board);
    ~Supervisor() override;

    // Kept tares are given back to mats as matd first sees them (null: none kept).
    void set_tare_store(TareStore *t) { tares_ = t; }
    void start();
    // Ends every child (padstreams told "quit" first); done runs once all are reaped.
    void shutdown(std::function<void()> done);
    // A command line (without its line feed) to the mat's padstream.
    bool send_line(const std::string &mat, std::string_view line, std::string &why) override;
    // A child has ended (from waitpid).
    void reaped(pid_t pid, int status);
    bool portscout_running() const { return portscout_ != nullptr; }
    // SIGKILL to the process group of every child not reaped yet; how many there were.
    int kill_all();

  private:
    struct Child;
    struct Run {
        std::shared_ptr<Child> child;
        Backoff backoff;
        std::unique_ptr<boost::asio::steady_timer> restart;
        bool present = false;
    };

    void start_portscout();
    void start_padstream(const std::string &name);
    std::shared_ptr<Child> launch(const std::string &name, std::vector<std::string> argv, bool pty);
    void read_out(const std::shared_ptr<Child> &c);
    void read_err(const std::shared_ptr<Child> &c);
    void stream_closed(const std::shared_ptr<Child> &c);
    void finish(const std::shared_ptr<Child> &c);
    void padstream_ended(Run &run, Mat &m, const Child &c);
    void stop_child(const std::shared_ptr<Child> &c);
    // Does what the child's stop plan says (a) and waits for its next step.
    void stop_step(const std::shared_ptr<Child> &c, mat::StopPlan::Action a);
    void on_report(std::string_view line);
    void schedule(std::unique_ptr<boost::asio::steady_timer> &t, uint64_t ms,
                  std::function<void()> fn);
    void check_done();
    void watch_stalls();

    boost::asio::io_context &io_;
    Config cfg_;
    Board &board_;
    std::map<pid_t, std::shared_ptr<Child>> children_;
    std::map<std::string, Run> runs_;
    std::shared_ptr<Child> portscout_;
    Backoff portscout_backoff_;
    std::unique_ptr<boost::asio::steady_timer> portscout_restart_;
    std::unique_ptr<boost::asio::steady_timer> stall_timer_;
    TareStore *tares_ = nullptr;
    bool stopping_ = false;
    std::function<void()> done_;
};

}  // namespace matd

#endif
