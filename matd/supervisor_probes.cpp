// The probe side of the supervisor: matd's own watch of the device folder, one probe
// (portscout -p) per new device side by side with a bound on how many at once, the devices no
// probe recognised and their probes again. Two probes of one device never run at once: each
// probe holds the line's lock, which refuses a second one (ours or the monitoring portscout's),
// and a probe never touches a line another program holds.
#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "event_walk.h"
#include "log.h"
#include "report_line.h"
#include "supervisor.h"
#include "supervisor_child.h"

namespace matd {

namespace asio = boost::asio;

namespace {

// A new entry is probed this long after its event, so that the device's node has its group
// and rights (udev) before the probe opens it, yet before the monitoring portscout (1 s) does.
constexpr uint64_t SETTLE_MS = 500;

constexpr const char *PROBING_REASON = "finding the line speed and the mat type";
constexpr const char *WAITING_REASON = "waiting for a free probe";

// The watch's events, by name.
struct DeviceEvents final : EventSink {
    std::function<void(const std::string &)> on_created, on_deleted;
    void created(const char *name) override {
        if (valid_device_name(name)) on_created(name);
    }
    void deleted(const char *name) override {
        if (valid_device_name(name)) on_deleted(name);
    }
    void refused(const char *) override {}
};

// Whether process pid holds a lock on the file at path: the kernel's /proc/locks names each
// lock's holder and the file's device and inode ("1: FLOCK ADVISORY WRITE 123 00:1a:5 0 EOF").
bool lock_held_by(pid_t pid, const std::string &path) {
    struct stat st {};
    if (pid <= 0 || stat(path.c_str(), &st) != 0) return false;
    FILE *f = fopen("/proc/locks", "re");
    if (!f) return false;
    bool held = false;
    char line[256];
    while (!held && fgets(line, sizeof line, f)) {
        long holder = 0;
        unsigned maj = 0, min = 0;
        unsigned long long ino = 0;
        if (sscanf(line, "%*d: %*s %*s %*s %ld %x:%x:%llu", &holder, &maj, &min, &ino) == 4)
            held = holder == pid && maj == major(st.st_dev) && min == minor(st.st_dev) &&
                   ino == st.st_ino;
    }
    fclose(f);
    return held;
}

}  // namespace

void Supervisor::watch_devices() {
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        log_line("cannot watch %s: inotify_init1: %s; devices are found by portscout alone",
                 cfg_.dev_dir.c_str(), strerror(errno));
        return;
    }
    if (inotify_add_watch(fd, cfg_.dev_dir.c_str(), IN_CREATE | IN_DELETE) < 0) {
        log_line("cannot watch %s: inotify_add_watch: %s; devices are found by portscout alone",
                 cfg_.dev_dir.c_str(), strerror(errno));
        close(fd);
        return;
    }
    dev_watch_ = std::make_unique<asio::posix::stream_descriptor>(io_, fd);
    dev_events_ = std::make_unique<char[]>(BUF_LEN);  // new[]: aligned for inotify_event
    read_device_events();
}

void Supervisor::read_device_events() {
    dev_watch_->async_read_some(
        asio::buffer(dev_events_.get(), BUF_LEN),
        [this](const boost::system::error_code &ec, size_t n) {
            if (ec == asio::error::operation_aborted || stopping_) return;
            if (ec) {
                log_line("watch of %s failed: %s; devices are found by portscout alone",
                         cfg_.dev_dir.c_str(), ec.message().c_str());
                return;
            }
            DeviceEvents events;
            events.on_created = [this](const std::string &name) {
                device_appeared(name, SETTLE_MS);
            };
            events.on_deleted = [this](const std::string &name) { device_unplugged(name); };
            walk_events(dev_events_.get(), n, events);
            read_device_events();
        });
}

void Supervisor::scan_devices() {
    DIR *d = opendir(cfg_.dev_dir.c_str());
    if (!d) {
        log_line("cannot read %s: %s", cfg_.dev_dir.c_str(), strerror(errno));
        return;
    }
    std::vector<std::string> names;
    for (dirent *e; (e = readdir(d)) != nullptr;)
        if (valid_device_name(e->d_name)) names.emplace_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const auto &name : names)
        device_appeared(name, 0);
}

bool Supervisor::device_present(const std::string &name) const {
    return access((cfg_.dev_dir + "/" + name).c_str(), F_OK) == 0;
}

Mat *Supervisor::device_mat(const std::string &name) {
    if (Mat *m = board_.find(name)) return m;
    Mat *m = board_.add(MatInfo{name, "", 0, true});
    if (!m) {
        log_line("too many mats: %s left out", name.c_str());
        return nullptr;
    }
    if (tares_) tares_->restore(*m);
    return m;
}

void Supervisor::device_appeared(const std::string &name, uint64_t settle_ms) {
    if (stopping_) return;
    Run &run = runs_[name];
    if (run.child) return;  // read already
    Mat *m = device_mat(name);
    if (!m) return;
    // Plugged again while the probe of the one before still runs: that probe's answer is about
    // a device that has gone, so the new one is probed once it ends.
    if (run.probe) run.replugged = true;
    run.gone_noted = false;
    run.reprobe_pause.reset();
    m->set_phase(Phase::PROBING, PROBING_REASON);
    if (settle_ms == 0) return queue_probe(name);
    run.reprobe_due = true;
    schedule(run.reprobe, settle_ms, [this, name] {
        runs_[name].reprobe_due = false;
        queue_probe(name);
    });
}

void Supervisor::queue_probe(const std::string &name) {
    Run &run = runs_[name];
    if (stopping_ || run.child || run.probe || run.queued || !device_present(name)) return;
    run.queued = true;
    probe_queue_.push_back(name);
    if (probes_running_ >= cfg_.max_probes)
        if (Mat *m = board_.find(name)) m->set_phase(Phase::PROBING, WAITING_REASON);
    start_probes();
}

void Supervisor::start_probes() {
    while (!stopping_ && probes_running_ < cfg_.max_probes && !probe_queue_.empty()) {
        const std::string name = probe_queue_.front();
        probe_queue_.pop_front();
        Run &run = runs_[name];
        run.queued = false;
        if (run.child || run.probe || !device_present(name)) continue;
        auto c = launch(name, {cfg_.portscout, "-p", name}, false, Kind::PROBE);
        if (!c) {
            unrecognised(name, "the probe cannot be started", true);
            continue;
        }
        run.probe = c;
        ++probes_running_;
        if (Mat *m = board_.find(name)) m->set_phase(Phase::PROBING, PROBING_REASON);
    }
}

void Supervisor::on_probe_line(Child &c, std::string_view line) {
    if (c.result) return log_line("%s: probe: %s", c.name.c_str(), escape_text(line).c_str());
    c.result = std::string(line);
}

// The probe's line is acted on only now that the probe has let go of the line, so that the
// padstream started for a mat it found does not find the line still locked.
void Supervisor::probe_ended(Child &c) {
    Run &run = runs_[c.name];
    if (run.probe.get() == &c) run.probe.reset();
    if (probes_running_ > 0) --probes_running_;
    if (run.replugged) {
        run.replugged = false;
        queue_probe(c.name);
    } else if (!stopping_) {
        Report r = c.result ? parse_report_line(*c.result) : Report{};
        if (r.kind == ReportKind::PLUGGED && r.name == c.name) {
            mat_found(r);
        } else if (auto f = c.result ? parse_probe_failure(*c.result) : std::nullopt) {
            log_line("%s: probe: %s", c.name.c_str(), escape_text(*c.result).c_str());
            if (f->in_use && portscout_ &&
                lock_held_by(portscout_->pid, cfg_.dev_dir + "/" + c.name)) {
                // The holder is the monitoring portscout, probing it itself (a device plugged
                // during its first scan): its report line decides; ours is tried again anyway.
                if (Mat *m = board_.find(c.name))
                    m->set_phase(Phase::PROBING, "being probed by the monitoring portscout");
                schedule_reprobe(run, c.name, "being probed by the monitoring portscout");
            } else {
                unrecognised(c.name, f->reason, true);
            }
        } else {
            std::string what =
                c.result ? "an unknown answer \"" + escape_text(*c.result) + "\"" : "no answer";
            log_line("%s: probe %s with %s", c.name.c_str(), describe_status(c.status).c_str(),
                     what.c_str());
            unrecognised(c.name, "the probe ended with " + what, true);
        }
    }
    start_probes();
}

void Supervisor::unrecognised(const std::string &name, const std::string &reason, bool ours) {
    Run &run = runs_[name];
    // A padstream reads it (a refusal was our own lock), or it has gone (its removal says so).
    if (run.child || !device_present(name)) return;
    // A probe of ours is on its way and will say more.
    if (!ours && (run.probe || run.queued)) return;
    Mat *m = device_mat(name);
    if (!m) return;
    m->set_phase(Phase::UNRECOGNISED, reason);
    if (!ours && run.reprobe_due)
        return log_line("%s: unrecognised: %s", name.c_str(), reason.c_str());
    schedule_reprobe(run, name, "unrecognised: " + reason);
}

void Supervisor::schedule_reprobe(Run &run, const std::string &name, const std::string &why) {
    const uint64_t pause = run.reprobe_pause.next_pause_ms();
    log_line("%s: %s; probed again in %llu s", name.c_str(), why.c_str(),
             static_cast<unsigned long long>(pause / 1000));
    run.reprobe_due = true;
    schedule(run.reprobe, pause, [this, name] {
        runs_[name].reprobe_due = false;
        queue_probe(name);
    });
}

bool Supervisor::probe(const std::string &mat, std::string &why) {
    auto it = runs_.find(mat);
    if (stopping_) return why = "matd is stopping", false;
    if (it == runs_.end() || !device_present(mat))
        return why = "the device is not plugged in", false;
    Run &run = it->second;
    if (run.child) return why = "a padstream reads this mat", false;
    if (run.probe || run.queued) return true;  // being probed, or next in turn
    if (run.reprobe) run.reprobe->cancel();
    run.reprobe_due = false;
    run.reprobe_pause.reset();
    if (Mat *m = board_.find(mat)) m->set_phase(Phase::PROBING, PROBING_REASON);
    queue_probe(mat);
    return true;
}

}  // namespace matd
