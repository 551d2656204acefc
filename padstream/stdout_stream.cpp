#include "stdout_stream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "process_end.h"
#include "signals.h"
#include "write_all.h"

namespace {

// The wait a write may still have once a terminating signal has come: its end on mat::now_us()'s
// scale, taken when first asked for (0: not yet).
std::int64_t end_us = 0;

mat::Deadline end_deadline() {
    if (end_us == 0) end_us = mat::now_us() + std::int64_t{END_OUTPUT_WAIT_MS} * 1000;
    return mat::Deadline::at_us(end_us);
}

ssize_t write_to(int fd, const char *buf, size_t size) {
    // Without a limit until a terminating signal comes; in slices, so that one which comes during
    // a wait bounds it from then on.
    constexpr int SLICE_MS = 250;
    size_t done = 0;
    while (done < size) {
        const bool ending = stop_signal != 0;
        mat::WriteResult r = mat::write_all(
            fd, buf + done, size - done, ending ? end_deadline() : mat::Deadline::in_ms(SLICE_MS));
        done += r.written;
        if (r.ok()) break;
        if (r.error != EAGAIN && r.error != EINTR) break;  // a real failure
        if (ending && end_deadline().expired()) break;     // the reader takes nothing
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
        stdout = fp;  // glibc: stdout and stderr are plain variables that may be assigned
    }
    if (FILE *fp = make_stream(STDERR_FILENO, write_stderr, _IONBF)) stderr = fp;
}
