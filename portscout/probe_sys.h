// The platform calls of the probe, behind one interface, so that tests can play a device script
// against it with a fake clock. Each call behaves like the system call of its name, errno
// included.
#ifndef PORTSCOUT_PROBE_SYS_H
#define PORTSCOUT_PROBE_SYS_H

#include <poll.h>
#include <sys/types.h>
#include <termios.h>

#include <cstdint>

class ProbeSys {
  public:
    virtual ~ProbeSys() = default;
    virtual int open(const char *path, int flags) = 0;
    virtual ssize_t read(int fd, void *buf, size_t count) = 0;
    virtual int close(int fd) = 0;
    virtual int flock(int fd, int operation) = 0;
    virtual int fcntl(int fd, int cmd, int arg) = 0;
    virtual int tcgetattr(int fd, termios *ts) = 0;
    virtual int tcsetattr(int fd, int action, const termios *ts) = 0;
    virtual int tcflush(int fd, int queue) = 0;
    virtual void sleep(unsigned seconds) = 0;
    virtual int poll(pollfd *fds, nfds_t nfds, int timeout_ms) = 0;
    // Monotonic clock in microseconds (mat::now_us's scale), for the probe's deadline and waits.
    virtual std::int64_t now_us() = 0;
};

// The real calls.
ProbeSys &real_probe_sys();

#endif
