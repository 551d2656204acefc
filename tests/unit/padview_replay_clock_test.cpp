// The replay's pace, on a clock the test drives: recorded gaps become waits, the pace does not
// drift when images are shown a little late, and long gaps, backward times and pauses are
// handled.
#include <gtest/gtest.h>

#include <cstdint>

#include "replay_clock.h"

using padview::ReplayClock;

namespace {

TEST(PadviewReplayClock, WaitsFollowTheRecordedGapsWithoutDrift) {
    ReplayClock c(1.0);
    EXPECT_EQ(c.wait_us(5000000, 1000), 0u);  // the first image: at once, whatever its time
    c.shown(5000000, 1000);
    EXPECT_EQ(c.wait_us(5040000, 1000), 40000u);
    EXPECT_EQ(c.wait_us(5040000, 30000), 11000u);
    // Shown 500 us late: the next wait still counts from when it was due.
    c.shown(5040000, 41500);
    EXPECT_EQ(c.wait_us(5080000, 41500), 39500u);
    c.shown(5080000, 81000);
    // Twice as fast: half the wait.
    ReplayClock fast(2.0);
    fast.shown(0, 0);
    EXPECT_EQ(fast.wait_us(40000, 0), 20000u);
    // No pauses at all.
    ReplayClock none(0);
    none.shown(0, 0);
    EXPECT_EQ(none.wait_us(1000000000, 0), 0u);
}

TEST(PadviewReplayClock, LongGapsAreCutAndBackwardTimesAreDueAtOnce) {
    ReplayClock c(1.0);
    c.shown(0, 0);
    // Years ahead: one second, and the gap is reported once it is shown.
    const uint64_t far = 9000000000000000000ull;
    EXPECT_EQ(c.wait_us(far, 0), ReplayClock::GAP_SHOWN_US);
    c.shown(far, ReplayClock::GAP_SHOWN_US);
    EXPECT_EQ(c.last_gap_us(), far);
    EXPECT_EQ(c.wait_us(far + 40000, ReplayClock::GAP_SHOWN_US), 40000u);
    c.shown(far + 40000, ReplayClock::GAP_SHOWN_US + 40000);
    EXPECT_EQ(c.last_gap_us(), 0u);
    // A gap just at the limit is waited out; at the slowest speed without overflow.
    EXPECT_EQ(c.wait_us(far + 40000 + ReplayClock::MAX_GAP_US, ReplayClock::GAP_SHOWN_US + 40000),
              ReplayClock::MAX_GAP_US);
    ReplayClock slow(0.01);
    slow.shown(0, 0);
    EXPECT_EQ(slow.wait_us(ReplayClock::MAX_GAP_US, 0), 500000000u);
    // Files joined together: a time before the last is due at once.
    EXPECT_EQ(c.wait_us(1000, ReplayClock::GAP_SHOWN_US + 40000), 0u);
}

TEST(PadviewReplayClock, FarBehindOrRestartedItGoesOnFromNow) {
    ReplayClock c(1.0);
    c.shown(0, 0);
    // Shown a whole second late (a stalled terminal): the next gap counts from now, so the
    // replay does not rush through the images it missed.
    c.shown(40000, 1040000);
    EXPECT_EQ(c.wait_us(80000, 1040000), 40000u);
    // After a pause (restart) the next image comes at once, and the pace starts from it.
    c.restart();
    EXPECT_EQ(c.wait_us(120000, 9000000), 0u);
    c.shown(120000, 9000000);
    EXPECT_EQ(c.wait_us(160000, 9000000), 40000u);
}

}  // namespace
