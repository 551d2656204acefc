/*
 * Checks which vurk messages reach stderr at a given vurk_loglevel, and that filtered ones are not
 * even formatted. Each output test sets the global level, runs message calls inside capture_stderr
 * and compares the returned text. The level is shared by the whole process, so a value set in one
 * test stays until something resets it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "vurk.h"

namespace {

// Runs fn with stderr redirected into a pipe and returns what was written there;
// stdout is checked to stay empty as well.
template <class Fn>
std::string capture_stderr(Fn fn, std::string *out_text = nullptr) {
    // Text still buffered from before would otherwise land in the pipes and be taken for output of
    // fn.
    fflush(stderr);
    fflush(stdout);
    int perr[2], pout[2];
    EXPECT_EQ(pipe(perr), 0);
    EXPECT_EQ(pipe(pout), 0);
    int saved_err = dup(2), saved_out = dup(1);
    dup2(perr[1], 2);
    dup2(pout[1], 1);
    fn();
    // Flush while 1 and 2 still point at the pipes, or buffered output would go to the restored
    // streams.
    fflush(stderr);
    fflush(stdout);
    dup2(saved_err, 2);
    dup2(saved_out, 1);
    close(saved_err);
    close(saved_out);
    // read() reports end of file only once no write end is open, so these must close before the
    // loops. Reading starts after fn has returned, so its output must fit in the pipe's buffer.
    close(perr[1]);
    close(pout[1]);
    std::string text, otext;
    char buf[256];
    ssize_t n;
    while ((n = read(perr[0], buf, sizeof buf)) > 0)
        text.append(buf, n);
    while ((n = read(pout[0], buf, sizeof buf)) > 0)
        otext.append(buf, n);
    close(perr[0]);
    close(pout[0]);
    if (out_text) *out_text = otext;
    return text;
}

// Each call has its own letter and number, so the captured text shows which messages passed, in
// what order and with which argument.
void all_five() {
    vurk_err_msg("e%d,", 0);
    vurk_warn_msg("w%d,", 1);
    vurk_log_msg("l%d,", 2);
    vurk_dbg_msg("d%d,", 3);
    vurk_dbg2_msg("x%d,", 4);
}

struct LevelCase {
    uint32_t level;
    const char *expected;
};

class VurkLevels : public ::testing::TestWithParam<LevelCase> {
  protected:
    // Puts the global level back so that a case does not affect later tests.
    void TearDown() override { vurk_loglevel = VURK_LOGLEVEL_ERR; }
};

TEST(Vurk, ProcessStartsAtErrorLevel) {
    EXPECT_EQ(vurk_loglevel, VURK_LOGLEVEL_ERR);
}

TEST_P(VurkLevels, WritesOnlyAtOrBelowTheLevelAndOnlyToStderr) {
    vurk_loglevel = static_cast<VURK_LOGLEVEL>(GetParam().level);
    std::string out;
    EXPECT_EQ(capture_stderr(all_five, &out), GetParam().expected);
    EXPECT_EQ(out, "");
}

INSTANTIATE_TEST_SUITE_P(AllLevels, VurkLevels,
                         ::testing::Values(LevelCase{0, "e0,"}, LevelCase{1, "e0,w1,"},
                                           LevelCase{2, "e0,w1,l2,"}, LevelCase{3, "e0,w1,l2,d3,"},
                                           LevelCase{4, "e0,w1,l2,d3,x4,"},
                                           // compared unsigned: a huge level lets all five through
                                           LevelCase{0xFFFFFFFFu, "e0,w1,l2,d3,x4,"}));

TEST(Vurk, BelowTheLevelNothingIsFormatted) {
    vurk_loglevel = VURK_LOGLEVEL_LOG;
    // %n stores the count of characters written so far: it shows whether formatting took place.
    int below = 12345, at = 12345;
    std::string text = capture_stderr([&] {
        vurk_dbg_msg("ab%n", &below);
        vurk_log_msg("cd%n", &at);
    });
    EXPECT_EQ(text, "cd");
    // The unchanged start value proves the dbg call skipped formatting, while at holds 2, the
    // length of "cd".
    EXPECT_EQ(below, 12345);
    EXPECT_EQ(at, 2);
}

TEST(Vurk, NoNewlineIsAddedAndAChangeTakesEffectWithTheNextMessage) {
    vurk_loglevel = VURK_LOGLEVEL_DBG;
    std::string text = capture_stderr([] {
        vurk_dbg_msg("open ");
        vurk_dbg_msg("line\n");
        // Lowered inside the capture, so one text covers both sides of the change.
        vurk_loglevel = VURK_LOGLEVEL_ERR;
        vurk_dbg_msg("hidden\n");
    });
    EXPECT_EQ(text, "open line\n");
}

}  // namespace
