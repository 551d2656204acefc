#include "write_all.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace mat {

namespace {

WriteResult write_loop(int fd, const void *buf, std::size_t len, Deadline deadline, int stall_ms) {
    const char *p = static_cast<const char *>(buf);
    std::size_t done = 0;
    while (done < len) {
        ssize_t n = write(fd, p + done, len - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            if (stall_ms >= 0) deadline = Deadline::in_ms(stall_ms);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            // A blocking descriptor never answers EAGAIN: there only a signal can end the wait.
            if (deadline.expired()) return {done, EINTR};
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return {done, errno};
        // No room: wait for it, but not past the deadline.
        int wait_ms = deadline.remaining_ms();
        if (wait_ms == 0) return {done, EAGAIN};
        pollfd pfd = {fd, POLLOUT, 0};
        if (poll(&pfd, 1, wait_ms) < 0 && errno != EINTR) return {done, errno};
        // Room, an error condition (the next write reports it), a time-out or a signal: go round.
    }
    return {done, 0};
}

}  // namespace

WriteResult write_all(int fd, const void *buf, std::size_t len, Deadline deadline) {
    return write_loop(fd, buf, len, deadline, -1);
}

WriteResult write_all_stall(int fd, const void *buf, std::size_t len, int stall_ms) {
    if (stall_ms < 0) stall_ms = 0;
    return write_loop(fd, buf, len, Deadline::in_ms(stall_ms), stall_ms);
}

}  // namespace mat
