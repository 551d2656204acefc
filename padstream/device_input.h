// The device byte source: one fixed 4096-byte buffer, filled by a read of what is waiting on the
// device and handed out one byte per call. The reading loop and the interactive mode both take
// their bytes from here, so nothing read ahead is lost when the mode changes.
//
//     unsigned char c;
//     int r = device_next_byte(fd, &c);
//
//   DEVICE_BYTE   (1)  c holds the next byte. Served from the buffer while it has bytes left
//                      (no system call); otherwise after one read(fd, buf, 4096) that got some.
//   DEVICE_EMPTY  (0)  the buffer is empty and the read returned 0: nothing is waiting. Wait with
//                      wait_for_signal() (signals.h), with a mark taken before this call.
//   DEVICE_FAILED (-1) the read failed; errno is as read(2) left it. The caller writes
//                      "errno=%d (%s)\n" and ends the process with status 2.
//
// The device is set up with VMIN and VTIME 0, so the read never blocks. Nothing is allocated.
#ifndef PADSTREAM_DEVICE_INPUT_H
#define PADSTREAM_DEVICE_INPUT_H

#include <cstddef>

constexpr size_t DEVICE_BUF_LEN = 4096;

enum DEVICE_READ { DEVICE_FAILED = -1, DEVICE_EMPTY = 0, DEVICE_BYTE = 1 };

// The buffer and its read position; only device_input.cpp and device_next_byte touch them.
extern unsigned char device_buf[DEVICE_BUF_LEN];
extern size_t device_pos;
extern size_t device_len;

// Refills the empty buffer with one read; the result as for device_next_byte.
int device_refill(int fd, unsigned char *c);

// Inline, so the bytes already buffered cost no call.
inline int device_next_byte(int fd, unsigned char *c) {
    if (device_pos == device_len) return device_refill(fd, c);
    *c = device_buf[device_pos++];
    return DEVICE_BYTE;
}

// Bytes read from the device but not yet handed out.
inline size_t device_bytes_buffered() {
    return device_len - device_pos;
}

#endif
