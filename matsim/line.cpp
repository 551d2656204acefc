#include "line.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pseudo_terminal.h"

namespace matsim {

namespace {

std::string failed(const std::string &what) {
    return what + ": errno=" + std::to_string(errno) + " (" + std::strerror(errno) + ")";
}

// Raw, 8N1, receiver on, modem lines ignored, at speed.
bool set_raw(int fd, speed_t speed, std::string &error) {
    termios ts{};
    if (tcgetattr(fd, &ts) != 0) {
        error = failed("tcgetattr");
        return false;
    }
    cfmakeraw(&ts);
    ts.c_cflag |= CLOCAL | CREAD;
    ts.c_cc[VMIN] = 1;
    ts.c_cc[VTIME] = 0;
    if (cfsetispeed(&ts, speed) != 0 || cfsetospeed(&ts, speed) != 0) {
        error = failed("cfsetspeed");
        return false;
    }
    if (tcsetattr(fd, TCSANOW, &ts) != 0) {
        error = failed("tcsetattr");
        return false;
    }
    return true;
}

}  // namespace

Line::~Line() {
    close(fd_);  // a hang-up for whoever has the slave open
}

std::unique_ptr<Line> Line::open_pty(speed_t speed, std::string &error) {
    char name[128];
    const int m = mat::open_pty_master(O_NONBLOCK, name, sizeof name);
    if (m < 0) {
        error = failed("pty set-up");
        return nullptr;
    }
    std::unique_ptr<Line> line(new Line(m, "", false));
    line->path_ = name;
    // On Linux terminal calls on the master act on the slave.
    if (!set_raw(m, speed, error)) return nullptr;
    // Open and close the slave once: from then on poll reports POLLHUP on the master whenever no
    // process has the slave open (before the first open it would not).
    const int s = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (s < 0) {
        error = failed(std::string("open ") + name);
        return nullptr;
    }
    close(s);
    return line;
}

std::unique_ptr<Line> Line::open_device(const std::string &path, speed_t speed,
                                        std::string &error) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        error = failed("cannot open " + path);
        return nullptr;
    }
    std::unique_ptr<Line> line(new Line(fd, path, true));
    if (!set_raw(fd, speed, error)) {
        error = path + ": " + error;
        return nullptr;
    }
    // Nothing left over from whoever had the port before.
    if (tcflush(fd, TCIOFLUSH) != 0) {
        error = failed("tcflush " + path);
        return nullptr;
    }
    return line;
}

Line::Peer Line::peer(short revents) const {
    if (!(revents & (POLLHUP | POLLERR))) return Peer::PRESENT;
    return device_ ? Peer::GONE : Peer::ABSENT;
}

void Line::drop_unread_input() const {
    if (device_) return;
    // A flush through the master does not reach the slave's input queue, which outlives the
    // reader's close while the master is open; a flush on a short-lived descriptor of the slave
    // does.
    const int s = open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (s < 0) {
        std::fprintf(stderr, "matsim: open %s: %s\n", path_.c_str(), std::strerror(errno));
        return;
    }
    if (tcflush(s, TCIFLUSH) != 0)
        std::fprintf(stderr, "matsim: tcflush: %s\n", std::strerror(errno));
    close(s);
}

bool Line::reader_speed(speed_t &speed) const {
    if (device_) return false;
    termios ts{};
    if (tcgetattr(fd_, &ts) != 0) return false;
    speed = cfgetispeed(&ts);
    if (speed == B0) speed = cfgetospeed(&ts);
    return true;
}

}  // namespace matsim
