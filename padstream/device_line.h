// The mat's line, both directions: the bytes it sends and the lines padstream sends it.
//
// Reading: one fixed 4096-byte buffer, filled by a read of what is waiting on the device and
// handed out one byte per call. The reading loop and the interactive mode both take their bytes
// from here, so nothing read ahead is lost when the mode changes.
//
//     unsigned char c;
//     if (!next_byte_or_wait(fd, &c)) continue;   // waited: look at the state again
//
// A byte is served from the buffer while it has bytes left (no system call); otherwise after one
// read(fd, buf, 4096) that got some. When nothing is waiting, the call waits for the next handled
// signal (race-free, signals.h) and returns false. It does not return at all when the process
// ends there:
//   - a terminating signal has come: everything accepted is written out, then the signal's own
//     end (process_end.h);
//   - the read fails: "errno=%d (%s)\n", status 2;
//   - the line has hung up (the mat is unplugged; reads then yield nothing for ever and no SIGIO
//     comes): "Verbindung zu %s getrennt.\n" with the device's path, status 2. It is checked on
//     an empty read after each tick of the one-second timer (signals.h), so it is noticed within
//     about a second, and a plugged but silent mat never ends the run.
// A read that fails with EAGAIN or EINTR is nothing waiting, not a failure: another program that
// set VMIN above 0 under us, or a signal.
//
// The device is set up with VMIN and VTIME 0, so the read never blocks. Nothing is allocated.
#ifndef PADSTREAM_DEVICE_LINE_H
#define PADSTREAM_DEVICE_LINE_H

#include <cstddef>

constexpr size_t DEVICE_BUF_LEN = 4096;

// The device's path as the messages name it ("/dev/ttyACM0"); set once at start.
void note_line_path(const char *path);

enum class DeviceRead { FAILED = -1, EMPTY = 0, BYTE = 1 };

// The buffer and its read position; only device_line.cpp and the inline calls touch them.
extern unsigned char device_buf[DEVICE_BUF_LEN];
extern size_t device_pos;
extern size_t device_len;

// One read into the empty buffer; the first byte into c when it got some. errno as read(2) left
// it after FAILED.
DeviceRead device_refill(int fd, unsigned char *c);

// Refills the empty buffer, or waits, or ends the process (see above).
bool refill_or_wait(int fd, unsigned char *c);

// Inline, so the bytes already buffered cost no call.
inline bool next_byte_or_wait(int fd, unsigned char *c) {
    if (device_pos == device_len) return refill_or_wait(fd, c);
    *c = device_buf[device_pos++];
    return true;
}

// Bytes read from the device but not yet handed out.
inline size_t device_bytes_buffered() {
    return device_len - device_pos;
}

// Whether the line has hung up: poll reports POLLHUP (what a read that yields 0 cannot tell).
bool line_hung_up(int fd);

// How long a write to the device may go without progress before the rest is given up.
constexpr int DEVICE_WRITE_STALL_MS = 5000;

// Writes all len bytes to the non-blocking device, waiting for room on EAGAIN and retrying after
// interruptions. If the device takes no byte for stall_ms, a terminating signal comes, or the
// write fails, says so on stderr with errno and returns false.
bool send_to_device(int fd, const char *buf, size_t len, int stall_ms = DEVICE_WRITE_STALL_MS);

#endif
