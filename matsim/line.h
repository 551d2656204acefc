// The line matsim sends on: a pseudo-terminal of its own (the reader opens the slave), or an
// existing serial port (--device: the gadget end of a USB serial link, or a USB-serial adapter
// with a null-modem cable). The main loop polls fd() and asks the line what poll's answer means.
#ifndef MATSIM_LINE_H
#define MATSIM_LINE_H

#include <poll.h>
#include <termios.h>

#include <memory>
#include <string>

namespace matsim {

class Line {
  public:
    // What poll's revents say about the other end of the line.
    enum class Peer {
        PRESENT,  // a reader may take bytes
        ABSENT,   // pty: nobody has the slave open (a reader may come)
        GONE,     // port: hung up (the cable was pulled); nothing more can pass
    };

    Line(const Line &) = delete;
    Line &operator=(const Line &) = delete;
    ~Line();

    // A new pseudo-terminal, raw at speed. nullptr with error set on failure.
    static std::unique_ptr<Line> open_pty(speed_t speed, std::string &error);
    // The serial port at path, raw at speed. nullptr with error set on failure.
    static std::unique_ptr<Line> open_device(const std::string &path, speed_t speed,
                                             std::string &error);

    int fd() const { return fd_; }
    // The name the reader opens: the pty's slave, or the device.
    const std::string &path() const { return path_; }
    bool is_device() const { return device_; }

    Peer peer(short revents) const;
    // The reader left: drop what it did not read, so the next reader starts with fresh bytes. A
    // pty keeps it in the slave's input queue; a port's own driver drops it at the reader's close.
    void drop_unread_input() const;
    // The speed the reader set on the line, where matsim can see it (a pty, not a port).
    bool reader_speed(speed_t &speed) const;

  private:
    Line(int fd, std::string path, bool device)
        : fd_(fd), path_(std::move(path)), device_(device) {}

    int fd_;
    std::string path_;
    bool device_;
};

}  // namespace matsim

#endif
