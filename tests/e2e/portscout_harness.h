// Helpers of portscout's process-level tests: simulated mats linked into a private /dev, and
// waiting for portscout's inotify watch.
#ifndef PORTSCOUT_HARNESS_H
#define PORTSCOUT_HARNESS_H

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "eventually.h"
#include "files.h"
#include "private_dev.h"
#include "process.h"

namespace pstest {

using testsupport::Process;

// Generous: a probe at a wrong speed costs seconds, and the machine is shared.
constexpr double PROBE_TIMEOUT_S = 90;

// A simulated mat on a pty, linked as /dev/<name> (when a name is given).
class Mat {
  public:
    Mat(const std::string &name, std::vector<std::string> args) {
        std::vector<std::string> argv{testsupport::bin("matsim")};
        argv.insert(argv.end(), args.begin(), args.end());
        if (!name.empty()) {
            argv.push_back("--link");
            argv.push_back("/dev/" + name);
        }
        proc_ = std::make_unique<Process>(argv);
        bool line =
            proc_->wait_out([](const std::string &s) { return s.find('\n') != s.npos; }, 20);
        EXPECT_TRUE(line) << "matsim gave no line name; stderr: " << proc_->err();
        slave_ = proc_->out().substr(0, proc_->out().find('\n'));
        if (!name.empty()) {
            testsupport::eventually([&] { return testsupport::file_exists("/dev/" + name); });
            EXPECT_TRUE(testsupport::file_exists("/dev/" + name)) << "no link /dev/" << name;
        }
    }
    const std::string &slave() const { return slave_; }  // "pts/N"
    Process &proc() { return *proc_; }

  private:
    std::unique_ptr<Process> proc_;
    std::string slave_;
};

// Leaves /dev/<name> at VMIN 0 and VTIME 0, as an earlier reader may: reads that find nothing
// waiting then return 0 instead of failing.
inline void leave_vmin_zero(const std::string &name) {
    int fd = open(("/dev/" + name).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    termios ts;
    ASSERT_EQ(tcgetattr(fd, &ts), 0);
    ts.c_cc[VMIN] = 0;
    ts.c_cc[VTIME] = 0;
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &ts), 0);
    close(fd);
}

// Whether process pid has an inotify descriptor with a watch in place.
inline bool has_inotify_watch(pid_t pid) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR *d = opendir(dir.c_str());
    if (!d) return false;
    bool found = false;
    for (dirent *e; !found && (e = readdir(d)) != nullptr;) {
        char target[256];
        ssize_t n = readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        if (std::string(target) != "anon_inode:inotify") continue;
        std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + e->d_name);
        for (std::string line; std::getline(info, line);) {
            if (line.rfind("inotify wd:", 0) == 0) found = true;
        }
    }
    closedir(d);
    return found;
}

inline bool wait_watching(Process &p, double timeout_s) {
    for (double t = 0; t < timeout_s; t += 0.05) {
        if (has_inotify_watch(p.pid())) return true;
        p.pump(0.05);
    }
    return false;
}

// portscout's standard output for `-l` over the given probe lines, in their order.
inline std::string list_output(const std::vector<std::string> &probe_lines) {
    std::string s = "I: Pruefe bereits geladene Treiber.\n";
    for (const auto &l : probe_lines)
        s += l;
    s += "I: " + std::to_string(probe_lines.size()) + " Treiber bereits geladen und geprueft.\n";
    return s + "I: Keine Ueberwachung wegen Option -l.\n";
}

// The ttyACM names in /dev in directory order, which is the order portscout probes them.
inline std::vector<std::string> acm_entries(const testsupport::PrivateDev &dev) {
    std::vector<std::string> v;
    for (const auto &n : dev.entries()) {
        if (n.rfind("ttyACM", 0) == 0) v.push_back(n);
    }
    return v;
}

// Runs portscout -l (plus extra options) to its end and expects status 0.
inline std::unique_ptr<Process> run_list(std::vector<std::string> extra = {}) {
    std::vector<std::string> argv{testsupport::bin("portscout"), "-l"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto p = std::make_unique<Process>(argv);
    auto st = p->wait(PROBE_TIMEOUT_S * 3);
    EXPECT_TRUE(st.has_value()) << "portscout -l did not end";
    if (st) {
        EXPECT_TRUE(testsupport::exited_with(*st, 0)) << testsupport::describe_status(*st);
    }
    return p;
}

}  // namespace pstest

#endif
