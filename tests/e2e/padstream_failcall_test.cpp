// padstream's start-up failures that the real system will not produce on demand (a failing
// sigaction, tcsetattr or fcntl), provoked by a preloaded library that makes the chosen call fail.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "padstream_run.h"

using testsupport::bin;
using testsupport::exited_with;
using testsupport::Process;

namespace {

struct FailCase {
    std::string fail;  // MAT_FAIL for the preloaded library
    std::string err;
};

TEST(PadstreamFailingCalls, EachStartUpFailureHasItsMessageAndStatus1) {
#ifdef MAT_SANITIZED
    GTEST_SKIP() << "the sanitizer runtime intercepts these calls before a preloaded library can";
#endif
    const FailCase cases[] = {
        {"tcsetattr", "errno=5 (Input/output error)\n"},
        {"sigaction:" + std::to_string(SIGALRM), "errno=22 (Invalid argument)\n"},
        {"sigaction:" + std::to_string(SIGIO), "[ERROR]: sigaction error\n"},
        {"setown:dev", "[ERROR]: fcntl F_SETOWN error\n"},
        {"setfl:dev", "[ERROR]: fcntl error for O_NONBLOCK|O_ASYNC\n"},
        {"setown:0", "[ERROR]: fcntl F_SETOWN error\n"},
        {"setfl:0", "[ERROR]: fcntl error for O_NONBLOCK|O_ASYNC\n"},
    };
    for (const FailCase &c : cases) {
        SCOPED_TRACE(c.fail);
        testsupport::Pty dev;
        Process::Options o;
        o.argv = {bin("padstream"), dev.slave_name()};
        o.env = {std::string("LD_PRELOAD=") + MAT_FAIL_CALLS_LIB, "MAT_FAIL=" + c.fail};
        Process p(o);
        auto st = p.wait(20);
        ASSERT_TRUE(st.has_value()) << "padstream did not end";
        EXPECT_TRUE(exited_with(*st, 1)) << testsupport::describe_status(*st);
        EXPECT_EQ(p.err(), c.err);
        EXPECT_EQ(p.out(), "");
    }
}

// The preloaded library itself: without MAT_FAIL nothing fails and padstream runs as usual.
TEST(PadstreamFailingCalls, WithoutAFailureTheProgramRuns) {
#ifdef MAT_SANITIZED
    GTEST_SKIP() << "the sanitizer runtime intercepts these calls before a preloaded library can";
#endif
    testsupport::Pty dev;
    Process::Options o;
    o.argv = {bin("padstream"), dev.slave_name()};
    o.env = {std::string("LD_PRELOAD=") + MAT_FAIL_CALLS_LIB, "MAT_FAIL=setfl:other"};
    Process p(o);
    EXPECT_FALSE(p.wait(1.5).has_value()) << p.err();
    p.write_stdin("quit\n");
    auto st = p.wait(20);
    ASSERT_TRUE(st.has_value());
    EXPECT_TRUE(exited_with(*st, 1));
    EXPECT_EQ(p.err(), "Leseschleife beendet.\nHauptschleife beendet.\n");
}

}  // namespace
