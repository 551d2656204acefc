// padstream started on a pty for process-level tests: the test holds the device's master and
// writes the mat's bytes into it; padstream's stdout goes to a second, raw pty (so it is line
// buffered and seen at once) unless the test asks for a pipe.
#ifndef MAT_TEST_PADSTREAM_RUN_H
#define MAT_TEST_PADSTREAM_RUN_H

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "eventually.h"
#include "files.h"
#include "process.h"
#include "pty.h"

namespace padtest {

// Open flags of descriptor fd of process pid, as /proc shows them (-1 if unknown).
inline long fd_flags(pid_t pid, int fd) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd));
    std::string key;
    while (in >> key) {
        if (key == "flags:") {
            std::string v;
            in >> v;
            return std::stol(v, nullptr, 8);
        }
    }
    return -1;
}

// The descriptor under which pid holds path, or -1.
inline int fd_of(pid_t pid, const std::string &path) {
    for (int fd = 0; fd < 64; fd++) {
        char buf[256];
        std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
        ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
        if (n > 0 && std::string(buf, static_cast<size_t>(n)) == path) return fd;
    }
    return -1;
}

class PadstreamRun {
  public:
    testsupport::Pty dev;
    testsupport::Pty out;
    testsupport::TempDir dir;
    std::unique_ptr<testsupport::Process> proc;
    std::string output;
    std::string dev_name;  // the device under /dev; empty: the slave of `dev`

    // args: options only; the device name is appended. adjust may change the process's options
    // last (its standard descriptors, a session of its own).
    void start(const std::vector<std::string> &args, bool stdout_on_pty = true,
               const std::function<void(testsupport::Process::Options &)> &adjust = {}) {
        out.set_slave_raw();
        testsupport::Process::Options o;
        o.argv.push_back(testsupport::bin("padstream"));
        o.argv.insert(o.argv.end(), args.begin(), args.end());
        o.argv.push_back(dev_name.empty() ? dev.slave_name() : dev_name);
        o.cwd = dir.path();
        int out_fd = -1;
        if (stdout_on_pty) {
            out_fd = out.open_slave();
            if (out_fd < 0) throw std::runtime_error("cannot open the output pty");
            o.stdout_fd = out_fd;
        }
        if (adjust) adjust(o);
        proc = std::make_unique<testsupport::Process>(o);
        if (out_fd >= 0) close(out_fd);
    }

    // Wait until padstream has set the device up (VMIN 0 is the last thing of the port set-up)
    // and made it signal-driven.
    bool wait_ready(double timeout_s = 10) {
        const std::string path = dev_name.empty() ? dev.slave_path() : "/dev/" + dev_name;
        return testsupport::eventually(
            [&] {
                int fd = fd_of(proc->pid(), path);
                return fd >= 0 && (fd_flags(proc->pid(), 0) & O_ASYNC);
            },
            timeout_s);
    }

    bool write(const std::string &bytes) { return dev.write_all(bytes); }

    bool read_until(const std::string &needle, double timeout_s = 10) {
        return out.read_until(
            output, [&](const std::string &s) { return s.find(needle) != std::string::npos; },
            timeout_s);
    }

    std::string log() const { return testsupport::read_file(dir.file("padstream.log")); }
    bool log_contains(const std::string &needle, double timeout_s = 10) const {
        return testsupport::eventually([&] { return log().find(needle) != std::string::npos; },
                                       timeout_s);
    }
};

}  // namespace padtest

#endif
