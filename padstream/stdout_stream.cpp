#include "stdout_stream.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

ssize_t write_stdout(void *, const char *buf, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(STDOUT_FILENO, buf + done, size - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p = {STDOUT_FILENO, POLLOUT, 0};
            if (poll(&p, 1, -1) >= 0 || errno == EINTR) continue;
        }
        // A real failure: report what went out; the stream marks the error.
        return done > 0 ? static_cast<ssize_t>(done) : -1;
    }
    return static_cast<ssize_t>(done);
}

}  // namespace

void make_stdout_signal_safe() {
    cookie_io_functions_t io = {nullptr, write_stdout, nullptr, nullptr};
    FILE *fp = fopencookie(nullptr, "w", io);
    if (fp == nullptr) return;
    // The buffer size the standard library takes for fd 1: its block size.
    struct stat st;
    size_t size = fstat(STDOUT_FILENO, &st) == 0 && st.st_blksize > 0
                      ? static_cast<size_t>(st.st_blksize)
                      : BUFSIZ;
    if (setvbuf(fp, nullptr, isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF, size) != 0) {
        fclose(fp);
        return;
    }
    stdout = fp;
}
