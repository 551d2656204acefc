#include "pty.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "write_all.h"

namespace testsupport {

Pty::Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) throw std::runtime_error("posix_openpt failed");
    if (grantpt(master_) != 0 || unlockpt(master_) != 0)
        throw std::runtime_error("unlockpt failed");
    char name[128];
    if (ptsname_r(master_, name, sizeof name) != 0) throw std::runtime_error("ptsname_r failed");
    slave_path_ = name;
}

Pty::~Pty() {
    if (master_ >= 0) close(master_);
}

std::string Pty::slave_name() const {
    return slave_path_.substr(5);
}

termios Pty::slave_settings() const {
    termios ts{};
    if (tcgetattr(master_, &ts) != 0) throw std::runtime_error("tcgetattr on master failed");
    return ts;
}

void Pty::set_slave_settings(const termios &ts) const {
    if (tcsetattr(master_, TCSANOW, &ts) != 0)
        throw std::runtime_error("tcsetattr on master failed");
}

void Pty::set_slave_raw() const {
    termios ts = slave_settings();
    cfmakeraw(&ts);
    set_slave_settings(ts);
}

int Pty::open_slave() const {
    return open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
}

bool Pty::write_all(const std::string &bytes) const {
    // A reader that takes nothing for this long has hung: the test fails instead of waiting.
    return mat::write_all(master_, bytes.data(), bytes.size(), mat::Deadline::in_ms(30000)).ok();
}

bool Pty::read_some(std::string &acc, double timeout_s) const {
    pollfd p{master_, POLLIN, 0};
    int r;
    do {
        r = poll(&p, 1, static_cast<int>(timeout_s * 1000));
    } while (r < 0 && errno == EINTR);
    if (r <= 0 || !(p.revents & POLLIN)) return false;
    char buf[65536];
    ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) return false;
    acc.append(buf, static_cast<size_t>(n));
    return true;
}

}  // namespace testsupport
