#include "stdout_stream.h"

#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "process_end.h"
#include "signals.h"

namespace {

long long now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// How long a write may still wait for room: -1 for ever, until a terminating signal has come.
int wait_budget_ms() {
    static long long end_deadline = -1;
    if (stop_signal == 0) return -1;
    if (end_deadline < 0) end_deadline = now_ms() + END_OUTPUT_WAIT_MS;
    long long left = end_deadline - now_ms();
    return left > 0 ? static_cast<int>(left) : 0;
}

ssize_t write_to(int fd, const char *buf, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, buf + done, size - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            int budget = wait_budget_ms();
            if (budget == 0) break;
            if (errno == EINTR) continue;
            pollfd p = {fd, POLLOUT, 0};
            if (poll(&p, 1, budget) >= 0 || errno == EINTR) continue;
        }
        break;  // a real failure, or the budget is spent
    }
    // Report what went out; the stream marks the error.
    return done > 0 || size == 0 ? static_cast<ssize_t>(done) : -1;
}

ssize_t write_stdout(void *, const char *buf, size_t size) {
    return write_to(STDOUT_FILENO, buf, size);
}

ssize_t write_stderr(void *, const char *buf, size_t size) {
    return write_to(STDERR_FILENO, buf, size);
}

FILE *make_stream(int fd, cookie_write_function_t *writer, int mode) {
    cookie_io_functions_t io = {nullptr, writer, nullptr, nullptr};
    FILE *fp = fopencookie(nullptr, "w", io);
    if (fp == nullptr) return nullptr;
    // The buffer size the standard library takes for the descriptor: its block size.
    struct stat st;
    size_t size =
        fstat(fd, &st) == 0 && st.st_blksize > 0 ? static_cast<size_t>(st.st_blksize) : BUFSIZ;
    if (setvbuf(fp, nullptr, mode, mode == _IONBF ? 0 : size) != 0) {
        fclose(fp);
        return nullptr;
    }
    return fp;
}

}  // namespace

void make_output_signal_safe() {
    if (FILE *fp =
            make_stream(STDOUT_FILENO, write_stdout, isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF)) {
        stdout = fp;
    }
    if (FILE *fp = make_stream(STDERR_FILENO, write_stderr, _IONBF)) stderr = fp;
}
