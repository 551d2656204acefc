// The children: portscout in monitoring mode, a probe (portscout -p) per new device, side by
// side and a bounded number at once, and one padstream per binary mat found. matd watches the
// device folder itself, so a device is probed as soon as it appears, whatever else is being
// probed; a device no probe recognised is probed again after a growing pause, and at once on
// request. Everything runs on matd's one event loop: the children's pipes and ptys, their exits
// (reaped by the caller on SIGCHLD), the device folder's watch, the timers of the quit/SIGTERM
// escalation, of the restarts and of the probes.
#ifndef MATD_SUPERVISOR_H
#define MATD_SUPERVISOR_H

#include <sys/types.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "backoff.h"
#include "board.h"
#include "mat_control.h"
#include "report_line.h"
#include "stop_plan.h"
#include "tare_store.h"

namespace matd {

class Supervisor : public MatControl {
  public:
    struct Config {
        std::string padstream, portscout;
        std::string dev_dir = "/dev";
        int quit_wait_ms = 2000;  // after "quit", before SIGTERM (and again before SIGKILL)
        size_t max_probes = 8;    // probes running at once; more wait their turn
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
    // The device probed again at once (the API's "probe again").
    bool probe(const std::string &mat, std::string &why) override;
    // A child has ended (from waitpid).
    void reaped(pid_t pid, int status);
    bool portscout_running() const { return portscout_ != nullptr; }
    // SIGKILL to the process group of every child not reaped yet; how many there were.
    int kill_all();

  private:
    struct Child;
    enum class Kind { PORTSCOUT, PADSTREAM, PROBE };
    struct Run {
        std::shared_ptr<Child> child;  // the padstream
        Backoff backoff;
        std::unique_ptr<boost::asio::steady_timer> restart;
        bool present = false;
        bool gone_noted = false;  // its removal has been taken (it is reported twice)
        // The probe side: the probe running, whether one waits its turn, the next one's timer.
        std::shared_ptr<Child> probe;
        bool queued = false, reprobe_due = false;
        bool replugged = false;  // plugged again while its probe ran
        ReprobePause reprobe_pause;
        std::unique_ptr<boost::asio::steady_timer> reprobe;
    };

    void start_portscout();
    void start_padstream(const std::string &name);
    std::shared_ptr<Child> launch(const std::string &name, std::vector<std::string> argv, bool pty,
                                  Kind kind);
    void read_out(const std::shared_ptr<Child> &c);
    void read_err(const std::shared_ptr<Child> &c);
    void stream_closed(const std::shared_ptr<Child> &c);
    void finish(const std::shared_ptr<Child> &c);
    void padstream_ended(Run &run, Mat &m, const Child &c);
    void stop_child(const std::shared_ptr<Child> &c);
    // Does what the child's stop plan says (a) and waits for its next step.
    void stop_step(const std::shared_ptr<Child> &c, mat::StopPlan::Action a);
    void on_report(std::string_view line);
    // A "+" line, from the monitoring portscout or a probe: the mat is read.
    void mat_found(const Report &r);
    void device_unplugged(const std::string &name);

    // The probe side (supervisor_probes.cpp).
    void watch_devices();
    void read_device_events();
    void scan_devices();
    void device_appeared(const std::string &name, uint64_t settle_ms);
    bool device_present(const std::string &name) const;
    // The mat entry of a device, created when new (null when the board is full).
    Mat *device_mat(const std::string &name);
    void queue_probe(const std::string &name);
    void start_probes();
    void on_probe_line(Child &c, std::string_view line);
    void probe_ended(Child &c);
    // A probe (ours, or the monitoring portscout's) found no mat there.
    void unrecognised(const std::string &name, const std::string &reason, bool ours);
    // why: what the log line says of the device ("unrecognised: <reason>").
    void schedule_reprobe(Run &run, const std::string &name, const std::string &why);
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
    std::unique_ptr<boost::asio::posix::stream_descriptor> dev_watch_;
    std::unique_ptr<char[]> dev_events_;
    std::deque<std::string> probe_queue_;
    size_t probes_running_ = 0;
    TareStore *tares_ = nullptr;
    bool stopping_ = false;
    std::function<void()> done_;
};

}  // namespace matd

#endif
