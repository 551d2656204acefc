/*
 * Carries bytes from the mat through one shared buffer, and commands to it. A reader that has
 * drained the buffer enters refill_or_wait, which tries one read and, if nothing came, looks for a
 * hang-up and sleeps until a signal. Terminating signals are acted on before the read and after
 * the sleep, while send_to_device merely gives up and leaves the ending to others.
 */
#include "device_line.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "console_core.h"
#include "process_end.h"
#include "signals.h"
#include "texts.h"
#include "write_all.h"

unsigned char device_buf[DEVICE_BUF_LEN];
size_t device_pos = 0;
size_t device_len = 0;

namespace {

const char *line_path = "";
// The tick at which the line was last checked for a hang-up.
sig_atomic_t hangup_checked_at = 0;

}  // namespace

void note_line_path(const char *path) {
    // Only the pointer is kept, so the string must outlive any later hang-up message.
    line_path = path;
}

DeviceRead device_refill(int fd, unsigned char *c) {
    ssize_t n = read(fd, device_buf, sizeof device_buf);
    if (n < 0) {
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? DeviceRead::EMPTY
                                                                         : DeviceRead::FAILED;
    }
    if (n == 0) return DeviceRead::EMPTY;
    device_pos = 0;
    device_len = static_cast<size_t>(n);
    *c = device_buf[device_pos++];
    return DeviceRead::BYTE;
}

bool line_hung_up(int fd) {
    // The zero timeout makes poll return at once; POLLHUP is reported without being requested.
    pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & POLLHUP) != 0;
}

bool refill_or_wait(int fd, unsigned char *c) {
    if (stop_signal != 0) end_by_signal(stop_signal);
    // The mark comes before the read, so a signal after it is never slept through.
    WaitMark mark = note_wait_mark();
    DeviceRead r = device_refill(fd, c);
    if (r == DeviceRead::BYTE) return true;
    if (r == DeviceRead::FAILED) {
        int e = errno;
        std::fprintf(stderr, TXT_ERRNO, e, std::strerror(e));
        end_process(2);
    }
    sig_atomic_t tick = tick_count;
    // Limits the poll to one per tick, however many other signals lead to empty reads.
    if (tick != hangup_checked_at) {
        hangup_checked_at = tick;
        if (line_hung_up(fd)) {
            std::fprintf(stderr, TXT_HUNG_UP, line_path);
            end_process(2);
        }
    }
    wait_for_signal(mark);
    if (stop_signal != 0) end_by_signal(stop_signal);
    return false;
}

bool send_to_device(int fd, const char *buf, size_t len, int stall_ms) {
    // In slices, so that a terminating signal ends a wait for a stalled mat at once.
    constexpr int SLICE_MS = 200;
    size_t done = 0;
    mat::Deadline stall = mat::Deadline::in_ms(stall_ms);
    int err = 0;
    while (done < len) {
        // With 5000 ms left the slice is 200 ms, with 120 ms left it is 120.
        int slice = stall.remaining_ms() < SLICE_MS ? stall.remaining_ms() : SLICE_MS;
        mat::WriteResult r =
            mat::write_all(fd, buf + done, len - done, mat::Deadline::in_ms(slice));
        done += r.written;
        if (r.ok()) return true;
        err = r.error;
        // Progress restarts the full stall time, so the limit bounds the silence between bytes,
        // not the whole write.
        if (r.written > 0) stall = mat::Deadline::in_ms(stall_ms);
        if (err != EAGAIN || stop_signal != 0 || stall.expired()) break;
    }
    std::fprintf(stderr, TXT_SEND_INCOMPLETE, done, len);
    std::fprintf(stderr, TXT_ERRNO, err, std::strerror(err));
    return false;
}
