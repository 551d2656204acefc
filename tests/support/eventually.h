// Waiting in tests for a state the test cannot be told about (a descriptor in /proc, a line in a
// file): look again and again until it holds or a generous time is up.
#ifndef MAT_TEST_EVENTUALLY_H
#define MAT_TEST_EVENTUALLY_H

#include <time.h>

#include <cerrno>

#include "clock.h"

namespace testsupport {

// Calls pred until it returns true or timeout_s have passed; returns its last answer. The pauses
// between looks start at 1 ms and grow to 20 ms, so a state is seen soon after it comes about
// without busying a shared machine.
template <class Pred>
bool eventually(Pred pred, double timeout_s = 10) {
    const mat::Deadline deadline = mat::Deadline::in_ms(static_cast<long>(timeout_s * 1000));
    long pause_us = 1000;
    while (!pred()) {
        if (deadline.expired()) return pred();
        timespec ts = {0, pause_us * 1000};
        while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
        }
        if (pause_us < 20000) pause_us *= 2;
    }
    return true;
}

}  // namespace testsupport

#endif
