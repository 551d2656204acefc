// Writing a whole buffer to a descriptor that may be non-blocking, slow or interrupted by signals.
// Async-signal-safe (write, poll, clock_gettime only); it may change errno, so a handler that
// calls it saves and restores errno itself.
#ifndef MAT_WRITE_ALL_H
#define MAT_WRITE_ALL_H

#include <cstddef>

#include "clock.h"

namespace mat {

struct WriteResult {
    std::size_t written;  // bytes that went out, also after a failure
    int error;            // 0 when all went out; else the errno of the failing call
    bool ok() const { return error == 0; }
};

// Writes all len bytes: EINTR is retried, EAGAIN (and a write of 0 bytes) is waited out with
// poll(2) until the deadline. When the deadline passes first, error is EAGAIN, the answer of the
// last write; any other failure of write or poll ends it with that errno. On a blocking
// descriptor a write waits in the kernel: a signal that interrupts it after the deadline ends it
// with EINTR.
WriteResult write_all(int fd, const void *buf, std::size_t len,
                      Deadline deadline = Deadline::never());

// The same, but the time limit is on a stall: it ends with EAGAIN once stall_ms have passed
// without a byte going out; every write that makes progress starts the limit afresh.
WriteResult write_all_stall(int fd, const void *buf, std::size_t len, int stall_ms);

}  // namespace mat

#endif
