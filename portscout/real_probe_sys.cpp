/*
 * Passes the probe's calls straight on to the system through one shared object, so results and
 * errno reach the caller as the system left them. Only sleep adds something: it goes on with the
 * remaining seconds until none are left.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "clock.h"
#include "probe_sys.h"

namespace {

class RealProbeSys final : public ProbeSys {
  public:
    // The leading :: picks the system call; without it the name would mean this member, which
    // would call itself.
    int open(const char *path, int flags) override { return ::open(path, flags); }
    ssize_t read(int fd, void *buf, size_t count) override { return ::read(fd, buf, count); }
    int close(int fd) override { return ::close(fd); }
    int flock(int fd, int operation) override { return ::flock(fd, operation); }
    int fcntl(int fd, int cmd, int arg) override { return ::fcntl(fd, cmd, arg); }
    int tcgetattr(int fd, termios *ts) override { return ::tcgetattr(fd, ts); }
    int tcsetattr(int fd, int action, const termios *ts) override {
        return ::tcsetattr(fd, action, ts);
    }
    int tcflush(int fd, int queue) override { return ::tcflush(fd, queue); }
    void sleep(unsigned seconds) override {
        // A handled signal cuts sleep short; the pause is meant in full.
        while (seconds > 0)
            seconds = ::sleep(seconds);
    }
    int poll(pollfd *fds, nfds_t nfds, int timeout_ms) override {
        return ::poll(fds, nfds, timeout_ms);
    }
    std::int64_t now_us() override { return mat::now_us(); }
};

}  // namespace

// Built on the first call and kept until the program ends.
ProbeSys &real_probe_sys() {
    static RealProbeSys sys;
    return sys;
}
