/*
 * Holds the master end of a pseudo-terminal pair for the object's lifetime and keeps the slave
 * only as a path. Settings go through the master, so they can be made before a program opens the
 * slave. write_all feeds the program, and read_some collects what it sends, one read at a time.
 */
#include "pty.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "pseudo_terminal.h"
#include "write_all.h"

namespace testsupport {

Pty::Pty() {
    char name[128];
    master_ = mat::open_pty_master(O_CLOEXEC, name, sizeof name);
    if (master_ < 0) throw std::runtime_error("pty set-up failed");
    slave_path_ = name;
}

Pty::~Pty() {
    if (master_ >= 0) close(master_);
}

std::string Pty::slave_name() const {
    // Drops the five characters of "/dev/": "/dev/pts/3" becomes "pts/3".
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
    if (!mat::set_raw(master_)) throw std::runtime_error("tcsetattr on master failed");
}

// The caller owns the descriptor and must close it.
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
    // A hang-up with no bytes waiting counts as nothing received, which ends read_until early.
    if (r <= 0 || !(p.revents & POLLIN)) return false;
    char buf[65536];
    ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) return false;
    acc.append(buf, static_cast<size_t>(n));
    return true;
}

}  // namespace testsupport
