// padstream's start-up failures that the real system will not produce on demand (a failing
// sigaction, tcsetattr or fcntl), provoked by a preloaded library that makes the chosen call fail.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <string>
#include <thread>

#include "padstream_records.h"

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

// A failed read of the device: the errno line, status 2, no loop-end message, and standard
// input's flags as they were before the start.
TEST(PadstreamFailingCalls, FailedReadEndsWithStatus2AndRestoresStandardInput) {
#ifdef MAT_SANITIZED
    GTEST_SKIP() << "the sanitizer runtime intercepts these calls before a preloaded library can";
#endif
    int in[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    const int flags_before = fcntl(in[0], F_GETFL);
    testsupport::Pty dev;
    Process::Options o;
    o.argv = {bin("padstream"), dev.slave_name()};
    o.env = {std::string("LD_PRELOAD=") + MAT_FAIL_CALLS_LIB, "MAT_FAIL=read:dev"};
    o.stdin_fd = in[0];
    Process p(o);
    auto st = p.wait(20);
    ASSERT_TRUE(st.has_value());
    EXPECT_TRUE(exited_with(*st, 2)) << testsupport::describe_status(*st);
    EXPECT_EQ(p.err(), "errno=5 (Input/output error)\n");
    EXPECT_EQ(fcntl(in[0], F_GETFL), flags_before);
    close(in[0]);
    close(in[1]);
}

// The start-up race: the mat streams while padstream sets up, and the gap between the device
// becoming signal-driven and standard input becoming non-blocking is widened. A SIGIO in that gap
// must not run the line intake on a standard input that still blocks (it would block in the
// handler for ever, reading nothing more from the mat).
TEST(PadstreamFailingCalls, NoHandlerBlocksWhateverArrivesDuringStartUp) {
#ifdef MAT_SANITIZED
    GTEST_SKIP() << "the sanitizer runtime intercepts these calls before a preloaded library can";
#endif
    padtest::PadstreamRun r;
    std::atomic<bool> stop{false};
    const padtest::Values v = padtest::image_values({1, 2, 3});
    // Records for about half a second; written without blocking, so a reader stuck in its handler
    // cannot block this writer (records that find the line full are dropped).
    ASSERT_EQ(fcntl(r.dev.master(), F_SETFL, O_RDWR | O_NONBLOCK), 0);
    std::thread mat([&] {
        const std::string rec = padtest::image(v).bytes();
        for (int i = 0; i < 50 && !stop; i++) {
            if (write(r.dev.master(), rec.data(), rec.size()) < 0 && errno != EAGAIN) break;
            usleep(10000);
        }
    });
    r.start({}, true, [](Process::Options &o) {
        o.env = {std::string("LD_PRELOAD=") + MAT_FAIL_CALLS_LIB, "MAT_FAIL=slow:setfl:0"};
    });
    bool printed = r.read_until(padtest::a_line(v), 20);
    stop = true;
    mat.join();
    EXPECT_TRUE(printed) << "no image: a handler blocked";
}

}  // namespace
