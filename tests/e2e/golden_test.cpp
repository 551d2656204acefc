// Regression anchors: a short raw capture in tests/data/golden, replayed by matsim into padstream,
// must give padstream's output, log and hex dump byte for byte as stored next to it. The capture
// holds A and B images, status records, a wrong check, 0xFF low bytes, a lower-case check field,
// a one-letter description and leading noise (tests/data/README.md lists it record by record).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "eventually.h"
#include "files.h"
#include "process.h"
#include "pty.h"

namespace {

using testsupport::Process;

const std::string DATA = std::string(MAT_SOURCE_DIR) + "/tests/data/golden/";
constexpr double TIMEOUT = 30;

// matsim replaying the capture; its first line names the pty.
struct Replay {
    Process mat{{testsupport::bin("matsim"), "--replay", DATA + "stream.bin"}};
    std::string pts() {
        EXPECT_TRUE(mat.wait_out_contains("\n", TIMEOUT)) << mat.err();
        return mat.out().substr(0, mat.out().find('\n'));
    }
};

TEST(Golden, ReplayedCaptureGivesTheStoredImagesAndTrace) {
    const std::string want_out = testsupport::read_file(DATA + "stream.out");
    const std::string want_log = testsupport::read_file(DATA + "stream.log");
    ASSERT_FALSE(want_out.empty());
    Replay replay;
    testsupport::TempDir dir;
    Process::Options o;
    o.argv = {testsupport::bin("padstream"), "-l", "-d", replay.pts()};
    o.cwd = dir.path();
    Process pad(o);
    // The last record is a status record; its echo in the log means everything has been read.
    ASSERT_TRUE(testsupport::eventually(
        [&] {
            pad.pump(0.01);
            return testsupport::read_file(dir.file("padstream.log"))
                       .find("-> Ende der Aufnahme\n") != std::string::npos;
        },
        TIMEOUT))
        << pad.err();
    ASSERT_TRUE(pad.write_stdin("quit\n"));
    const auto st = pad.wait(TIMEOUT);
    ASSERT_TRUE(st.has_value());
    EXPECT_TRUE(testsupport::exited_with(*st, 1)) << testsupport::describe_status(*st);
    EXPECT_EQ(pad.err(), "Leseschleife beendet.\nHauptschleife beendet.\n");
    EXPECT_EQ(pad.out(), want_out);
    EXPECT_EQ(testsupport::read_file(dir.file("padstream.log")), want_log);
}

TEST(Golden, ReplayedCaptureGivesTheStoredHexDump) {
    const std::string want = testsupport::read_file(DATA + "stream.hex");
    ASSERT_FALSE(want.empty());
    Replay replay;
    // Standard output on a raw pty: line-buffered, so every finished line shows at once.
    testsupport::Pty out;
    out.set_slave_raw();
    int out_fd = out.open_slave();
    ASSERT_GE(out_fd, 0);
    Process::Options o;
    o.argv = {testsupport::bin("padstream"), "-b", replay.pts()};
    o.stdout_fd = out_fd;
    Process pad(o);
    close(out_fd);
    // All lines but the last, which ends without a line feed and comes out at the end.
    const std::string lines = want.substr(0, want.rfind('\n') + 1);
    std::string got;
    ASSERT_TRUE(out.read_until(
        got, [&](const std::string &s) { return s.size() >= lines.size(); }, TIMEOUT))
        << got.size() << " of " << lines.size() << " bytes";
    // The last line shows only at the end, and a quit ends padstream after the pass in progress,
    // leaving bytes it has not taken yet: quit once the capture is sent (matsim's "done"), nothing
    // waits on the line and padstream sleeps for want of input.
    ASSERT_TRUE(replay.mat.wait_out_contains("done\n", TIMEOUT));
    const std::string dev = "/dev/" + replay.mat.out().substr(0, replay.mat.out().find('\n'));
    const std::string wchan = "/proc/" + std::to_string(pad.pid()) + "/wchan";
    ASSERT_TRUE(testsupport::eventually(
        [&] {
            int fd = open(dev.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            int waiting = -1;
            if (fd >= 0 && ioctl(fd, FIONREAD, &waiting) != 0) waiting = -1;
            if (fd >= 0) close(fd);
            return waiting == 0 &&
                   testsupport::read_file(wchan).find("sigsuspend") != std::string::npos;
        },
        TIMEOUT));
    ASSERT_TRUE(pad.write_stdin("quit\n"));
    out.read_until(
        got, [&](const std::string &s) { return s.size() >= want.size(); }, TIMEOUT);
    const auto st = pad.wait(TIMEOUT);
    ASSERT_TRUE(st.has_value());
    EXPECT_TRUE(testsupport::exited_with(*st, 1)) << testsupport::describe_status(*st);
    // Every line whole; of the last one, what padstream took before the quit. Even with nothing
    // waiting on the line, the last bytes may still be on their way through the pty when the quit
    // comes, and a quit ends the reading there.
    ASSERT_GE(got.size(), lines.size());
    EXPECT_EQ(got.substr(0, lines.size()), lines);
    EXPECT_EQ(got.substr(lines.size()), want.substr(lines.size(), got.size() - lines.size()));
    EXPECT_LE(got.size(), want.size());
}

}  // namespace
