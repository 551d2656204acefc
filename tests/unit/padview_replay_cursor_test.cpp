// Where a replay stands, on a clock the test drives: the pace, the start image, seeks ahead
// (images passed over) and behind (the file read again from the top), pause, step and resume.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "replay_cursor.h"

using padview::ReplayCursor;
using Due = ReplayCursor::Due;

namespace {

constexpr uint64_t S = 1000000;

// A file of n images recorded 1 s apart, played through the cursor as the shell plays it: each
// image arrives, waits on the fake clock until due, and is shown, passed over or makes the file
// start again. The images shown are collected; the first `limit` of them end the play.
struct Player {
    ReplayCursor cursor;
    uint64_t n;
    uint64_t now = 0;
    uint64_t next = 1;  // the next image of the file to arrive
    std::vector<uint64_t> shown;
    int restarts = 0;
    bool pending = false;  // an image has arrived and is not yet shown or passed over
    uint64_t current = 0;

    Player(double speed, uint64_t images, uint64_t start = 0)
        : cursor(speed, images, (images - 1) * S, start), n(images) {}

    // Plays until `count` more images are shown, the file ends, or the cursor waits for a key
    // (paused). Returns the last answer of due().
    Due play(size_t count) {
        size_t goal = shown.size() + count;
        Due d = Due::NOW;
        while (shown.size() < goal) {
            if (!pending) {
                if (next > n) break;
                current = next++;
                if (!cursor.arrive(true, (current - 1) * S)) continue;
                pending = true;
            }
            uint64_t wait;
            d = cursor.due(now, wait);
            if (d == Due::LATER) {
                if (wait == ReplayCursor::FOREVER) return d;
                now += wait;
                continue;
            }
            pending = false;
            if (d == Due::RESTART) {
                cursor.restart();
                ++restarts;
                next = 1;
            } else if (d == Due::NOW) {
                cursor.shown(now);
                shown.push_back(current);
            }
        }
        return d;
    }
};

TEST(PadviewReplayCursor, PlaysAtTheRecordedPaceAndSaysWhereItIs) {
    ReplayCursor c(1.0, 3, 3 * S, 0);
    uint64_t wait;
    EXPECT_EQ(c.position_text(), "");
    ASSERT_TRUE(c.arrive(true, 7 * S));
    EXPECT_EQ(c.due(500, wait), Due::NOW);  // the first image at once
    c.shown(500);
    EXPECT_EQ(c.position_text(), "image 1 of 3  0:00.0");
    ASSERT_TRUE(c.arrive(true, 8500000));
    EXPECT_EQ(c.due(500, wait), Due::LATER);
    EXPECT_EQ(wait, 1500000u);
    EXPECT_EQ(c.due(1500500, wait), Due::NOW);
    c.shown(1500500);
    EXPECT_EQ(c.position_text(), "image 2 of 3  0:01.5");
    EXPECT_EQ(c.recorded_us(), 8500000u);  // what the record and the CSV get

    // Saved padstream output has no times: 25 images a second.
    ReplayCursor plain(1.0, 2, 0, 0);
    ASSERT_TRUE(plain.arrive(false, 0));
    EXPECT_EQ(plain.due(0, wait), Due::NOW);
    plain.shown(0);
    ASSERT_TRUE(plain.arrive(false, 0));
    EXPECT_EQ(plain.due(0, wait), Due::LATER);
    EXPECT_EQ(wait, ReplayCursor::PLAIN_FRAME_US);

    EXPECT_EQ(padview::duration_text(75.3), "1:15.3");
    EXPECT_EQ(padview::duration_text(3 * 3600 + 12 * 60 + 5), "3 h 12 min");
}

TEST(PadviewReplayCursor, StartImageAndSeeksAheadPassTheImagesOver) {
    Player p(1.0, 100, 4);
    p.play(1);
    EXPECT_EQ(p.shown, std::vector<uint64_t>({4}));
    EXPECT_EQ(p.now, 0u);  // the start image is not waited for
    EXPECT_EQ(p.cursor.position_text(), "image 4 of 100  0:03.0");
    // 10 s of the recording is 10 images; a second PgDn before the first is done counts from
    // where the first goes.
    p.cursor.ahead();
    p.cursor.ahead();
    p.play(2);
    EXPECT_EQ(p.shown, std::vector<uint64_t>({4, 24, 25}));
    EXPECT_EQ(p.now, 1 * S);  // 24 at once, 25 one recorded second later
    EXPECT_EQ(p.restarts, 0);
    p.cursor.last();
    p.play(5);
    EXPECT_EQ(p.shown.back(), 100u);
    p.cursor.ahead();  // already at the end: nothing to do
    EXPECT_FALSE(p.cursor.seeking());
}

TEST(PadviewReplayCursor, SeeksBehindReadTheFileAgainFromTheTop) {
    Player p(0, 100);  // no pauses
    p.play(20);
    ASSERT_EQ(p.shown.back(), 20u);
    p.cursor.behind();  // 10 images back
    p.play(1);
    EXPECT_EQ(p.restarts, 1);
    EXPECT_EQ(p.shown.back(), 10u);
    p.cursor.first();
    p.play(2);
    EXPECT_EQ(p.restarts, 2);
    EXPECT_EQ(std::vector<uint64_t>(p.shown.end() - 2, p.shown.end()),
              std::vector<uint64_t>({1, 2}));
    // A seek to the image shown is no seek; one to the image just read is a restart.
    p.cursor.seek(2);
    EXPECT_FALSE(p.cursor.seeking());
    EXPECT_FALSE(p.cursor.restart_pending());
    p.cursor.seek(0);  // clamped to the first
    EXPECT_TRUE(p.cursor.restart_pending());
}

TEST(PadviewReplayCursor, PauseStandsStepShowsOneAndResumeGoesOnFromNow) {
    Player p(1.0, 50);
    p.play(3);
    ASSERT_EQ(p.shown, std::vector<uint64_t>({1, 2, 3}));
    uint64_t at = p.now;
    p.cursor.toggle_pause();
    EXPECT_EQ(p.play(1), Due::LATER);  // stands, waiting for a key
    EXPECT_EQ(p.shown.size(), 3u);
    p.cursor.step();
    EXPECT_EQ(p.play(5), Due::LATER);  // one image, then it stands again
    EXPECT_EQ(p.shown, std::vector<uint64_t>({1, 2, 3, 4}));
    EXPECT_EQ(p.now, at);  // a step is not waited for
    p.cursor.back();       // paused: back shows 3 and stands
    EXPECT_EQ(p.play(5), Due::LATER);
    EXPECT_EQ(p.shown.back(), 3u);
    EXPECT_TRUE(p.cursor.paused());
    // Resumed minutes later: the next image at once, then the recorded pace again.
    p.now += 300 * S;
    p.cursor.toggle_pause();
    p.play(2);
    EXPECT_EQ(std::vector<uint64_t>(p.shown.end() - 2, p.shown.end()),
              std::vector<uint64_t>({4, 5}));
    EXPECT_EQ(p.now, at + 300 * S + 1 * S);
    // The keyboard gone while paused: it plays on.
    p.cursor.toggle_pause();
    p.cursor.play_on();
    EXPECT_NE(p.play(1), Due::LATER);
    EXPECT_EQ(p.shown.back(), 6u);
}

TEST(PadviewReplayCursor, AnEmptyFileHasNoSeeks) {
    ReplayCursor c(1.0, 0, 0, 0);
    c.last();
    c.ahead();
    EXPECT_FALSE(c.seeking());
    EXPECT_FALSE(c.restart_pending());
}

}  // namespace
