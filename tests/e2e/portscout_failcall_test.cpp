// portscout's set-up failures and inotify read errors, which the real system will not produce on
// demand, provoked by a preloaded library that makes the chosen call fail.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "portscout_harness.h"
#include "private_dev.h"
#include "process.h"
#include "pty.h"

using testsupport::bin;
using testsupport::exited_with;
using testsupport::Process;

namespace {

const std::string SCAN_START = "I: Pruefe bereits geladene Treiber.\n";
const std::string SCAN_NONE = SCAN_START + "I: 0 Treiber bereits geladen und geprueft.\n";

Process::Options with_failure(const std::string &fail) {
    Process::Options o;
    o.argv = {bin("portscout")};
    o.env = {std::string("LD_PRELOAD=") + MAT_FAIL_CALLS_LIB, "MAT_FAIL=" + fail};
    return o;
}

#ifdef MAT_SANITIZED
#define SKIP_WHEN_SANITIZED() \
    GTEST_SKIP() << "the sanitizer runtime intercepts these calls before a preloaded library can"
#else
#define SKIP_WHEN_SANITIZED() (void)0
#endif

TEST(PortscoutFailingCalls, EchoCannotBeSwitchedOffEndsWithStatus0) {
    SKIP_WHEN_SANITIZED();
    testsupport::Pty term;
    int slave = open(term.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    Process::Options o = with_failure("tcsetattr");
    o.stdin_fd = slave;
    Process p(o);
    close(slave);
    auto st = p.wait(20);
    ASSERT_TRUE(st.has_value());
    EXPECT_TRUE(exited_with(*st, 0)) << testsupport::describe_status(*st);
    EXPECT_EQ(p.out(),
              "E: Echo fuer stdin kann nicht ausgeschaltet werden: errno=5 (Input/output error)\n");
}

struct SetUpCase {
    const char *fail;
    std::string out;
    int status;
};

TEST(PortscoutFailingCalls, SetUpFailuresAndTheirStatus) {
    SKIP_WHEN_SANITIZED();
    PRIVATE_DEV_OR_SKIP(dev);
    const SetUpCase cases[] = {
        // The watch goes in before the scan; each failure here is a failure of portscout.
        {"opendir", SCAN_START + "E: Kann Verzeichnis \"/dev\" nicht oeffnen.\n", 1},
        {"inotify_init", SCAN_START + "E: inotify_init() ist gescheitert.\n", 1},
        {"inotify_watch", SCAN_START + "E: inotify_add_watch() gescheitert.\n", 1},
    };
    for (const SetUpCase &c : cases) {
        SCOPED_TRACE(c.fail);
        Process p(with_failure(c.fail));
        auto st = p.wait(20);
        ASSERT_TRUE(st.has_value());
        EXPECT_TRUE(exited_with(*st, c.status)) << testsupport::describe_status(*st);
        EXPECT_EQ(p.out(), c.out);
    }
}

// A failed or empty inotify read is reported, the loop reads on, and the error line reaches
// standard output only with the next flush: here the report of a device that appears later.
TEST(PortscoutFailingCalls, InotifyReadErrorsShowWithTheNextReport) {
    SKIP_WHEN_SANITIZED();
    const SetUpCase cases[] = {
        {"inotify_read0", "E: read() von inotify fd lieferte 0.\n", 0},
        {"inotify_readE", "E: Bei read() von inotify fd errno=5 (Input/output error)\n", 0},
    };
    for (const SetUpCase &c : cases) {
        SCOPED_TRACE(c.fail);
        PRIVATE_DEV_OR_SKIP(dev);
        Process p(with_failure(c.fail));
        ASSERT_TRUE(p.wait_out_contains(SCAN_NONE, 20)) << p.err();
        ASSERT_TRUE(pstest::wait_watching(p, 20));
        p.pump(0.5);
        EXPECT_EQ(p.out(), SCAN_NONE);  // the error line is still in the buffer
        ASSERT_TRUE(dev.link("ttyACM7", "pts/does-not-exist"));
        const std::string report = "E: open(/dev/ttyACM7): errno=2 (No such file or directory)\n";
        ASSERT_TRUE(p.wait_out_contains(report, 20)) << p.err();
        EXPECT_EQ(p.out(), SCAN_NONE + c.out + report);
        EXPECT_TRUE(p.running());
    }
}

}  // namespace
