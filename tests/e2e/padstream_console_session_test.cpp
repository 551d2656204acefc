// padstream's operator console as an operator (or a feeding process) uses it: command lines on
// standard input, the simulated mat on a pseudo-terminal, its command log showing what reached it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "eventually.h"
#include "files.h"
#include "process.h"
#include "pty.h"

namespace {

using testsupport::bin;
using testsupport::exited_with;
using testsupport::Process;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

const char *const END_MESSAGES = "Leseschleife beendet.\nHauptschleife beendet.\n";

// The commands in padstream's log: every line but the record count lines and status echoes.
std::string logged_commands(const std::string &log) {
    std::string out;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        bool count = line.size() > 14 &&
                     line.compare(line.size() - 14, 14, " records read.") == 0 &&
                     line.find_first_not_of("0123456789") == line.size() - 14;
        if (count || line.rfind("-> ", 0) == 0) continue;
        out += line;
        if (!in.eof()) out += '\n';
    }
    return out;
}

// In record mode the "version\n" that stands for a typed "quit" reaches the mat only when the
// quit lands between the loop's check and its console step; both endings are right.
bool is_with_optional_version(const std::string &got, const std::string &want) {
    return got == want || got == want + "version\n";
}

class ConsoleSession : public ::testing::Test {
  protected:
    void start_mat(std::vector<std::string> extra = {}) {
        std::vector<std::string> argv = {bin("matsim"), "--commands-log", mat_log_path()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        mat_ = std::make_unique<Process>(argv);
        ASSERT_TRUE(mat_->wait_out_contains("\n", 10))
            << "matsim gave no pty name: " << mat_->err();
        slave_ = mat_->out().substr(0, mat_->out().find('\n'));
    }

    // padstream on the mat's pty, in the test's folder; stdout_fd as for Process::Options.
    void start_pad(std::vector<std::string> opts, int stdout_fd = -1, int stdin_fd = -1) {
        Process::Options o;
        o.argv = {bin("padstream")};
        o.argv.insert(o.argv.end(), opts.begin(), opts.end());
        o.argv.push_back(slave_);
        o.cwd = dir_.path();
        o.stdout_fd = stdout_fd;
        o.stdin_fd = stdin_fd;
        pad_ = std::make_unique<Process>(o);
    }

    void type(const std::string &text) { ASSERT_TRUE(pad_->write_stdin(text)); }

    std::string mat_log_path() const { return dir_.file("mat-commands.log"); }
    std::string mat_log() const { return read_file(mat_log_path()); }
    std::string pad_log() const { return logged_commands(read_file(dir_.file("padstream.log"))); }

    // Waits until the mat's command log satisfies pred, collecting padstream's output meanwhile
    // so that it never blocks on a full pipe.
    bool wait_mat_log(const std::function<bool(const std::string &)> &pred, double timeout_s = 20) {
        return testsupport::eventually(
            [&] {
                pad_->pump(0.01);
                return pred(mat_log());
            },
            timeout_s);
    }
    bool wait_mat_log_is(const std::string &want, double timeout_s = 20) {
        return wait_mat_log([&](const std::string &s) { return s == want; }, timeout_s);
    }
    // The mat's log once it holds want, or want and the "version\n" of a record-mode quit.
    bool mat_log_ends_as(const std::string &want) {
        return wait_mat_log(
            [&](const std::string &s) { return is_with_optional_version(s, want); });
    }

    // padstream with its standard output on a terminal (raw, so nothing is translated), where it
    // is line-buffered: the test sees each line as the operator would.
    void start_pad_on_screen(std::vector<std::string> opts) {
        screen_ = std::make_unique<testsupport::Pty>();
        termios raw = screen_->slave_settings();
        cfmakeraw(&raw);
        screen_->set_slave_settings(raw);
        int out_fd = open(screen_->slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(out_fd, 0);
        start_pad(std::move(opts), out_fd);
        close(out_fd);
    }
    bool screen_shows(const std::string &text) {
        return screen_->read_until(
            seen_, [&](const std::string &s) { return s.find(text) != std::string::npos; }, 20);
    }

    // padstream's wait status once it has ended (fails the test if it does not).
    int pad_status(double timeout_s = 20) {
        auto st = pad_->wait(timeout_s);
        EXPECT_TRUE(st.has_value()) << "padstream did not end; stderr: " << pad_->err();
        return st.value_or(-1);
    }

    void type_a_thousand_lines(bool interactive);

    void write_in_dir(const std::string &name, const std::string &content) {
        ASSERT_TRUE(write_file(dir_.file(name), content));
    }

    TempDir dir_;
    std::unique_ptr<Process> mat_;
    std::unique_ptr<Process> pad_;
    std::string slave_;
    std::unique_ptr<testsupport::Pty> screen_;
    std::string seen_;  // what padstream has shown on the screen so far
};

TEST_F(ConsoleSession, RecordModeForwardsAndLogsEveryLineAndQuitEnds) {
    // A silent mat raises no SIGIO: lines written in one go must still all be taken.
    start_mat({"--silent"});
    start_pad({"-l"});
    write_in_dir("cmds.txt", "played\n");
    // Near-misses of the lines padstream acts on are ordinary commands in record mode.
    const std::string lines = "hello\nexec cmds.txt\nrun\nquit \nQUIT\nstop now\n";
    type(lines);
    ASSERT_TRUE(wait_mat_log_is(lines)) << mat_log();
    EXPECT_TRUE(pad_->running());
    type("quit\n");
    EXPECT_TRUE(exited_with(pad_status(), 1));
    EXPECT_EQ(pad_->err(), END_MESSAGES);
    EXPECT_TRUE(mat_log_ends_as(lines)) << mat_log();
    EXPECT_TRUE(is_with_optional_version(pad_log(), lines)) << pad_log();
    EXPECT_EQ(pad_->out().find("interact"), std::string::npos);
}

// Input that is complete before padstream starts raises no SIGIO; with a silent mat nothing else
// would make padstream look at it.
TEST_F(ConsoleSession, InputWaitingAtStartIsTakenAndQuitWithoutLineFeedIsAnOrdinaryCommand) {
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    ASSERT_EQ(write(p[1], "hello\nquit", 10), 10);
    close(p[1]);
    start_mat({"--silent"});
    start_pad({}, -1, p[0]);
    close(p[0]);
    ASSERT_TRUE(wait_mat_log_is("hello\nquit")) << mat_log();
    EXPECT_FALSE(pad_->wait(1.0).has_value()) << "padstream ended: " << pad_->err();
    pad_->signal(SIGTERM);
    EXPECT_TRUE(testsupport::killed_by(pad_status(), SIGTERM));
}

// A second "stop" in the interactive mode is an ordinary command: sent, not logged, no new mode.
TEST_F(ConsoleSession, LinesTypedBetweenStopAndRunGoToTheMatButNotIntoTheLog) {
    start_mat();
    start_pad({"-l"});
    type("stop\nhello\nstop\nrun\n");
    ASSERT_TRUE(wait_mat_log_is("stop\nhello\nstop\nrun\n")) << mat_log();
    type("quit\n");
    EXPECT_TRUE(exited_with(pad_status(), 1));
    EXPECT_TRUE(is_with_optional_version(pad_log(), "stop\nrun\n")) << pad_log();
    const std::string &out = pad_->out();
    ASSERT_NE(out.find("interact\n"), std::string::npos);
    EXPECT_EQ(out.find("interact\n", out.find("interact\n") + 1), std::string::npos);
}

TEST_F(ConsoleSession, QuitInInteractiveModeSendsVersionAndEnds) {
    start_mat();
    start_pad_on_screen({"-l"});
    type("stop\n");
    ASSERT_TRUE(screen_shows("interact\n")) << seen_;
    type("quit\n");
    EXPECT_TRUE(exited_with(pad_status(), 1));
    EXPECT_EQ(pad_->err(), END_MESSAGES);
    EXPECT_TRUE(wait_mat_log_is("stop\nversion\n")) << mat_log();
    EXPECT_EQ(pad_log(), "stop\nversion\n");
}

TEST_F(ConsoleSession, ExecInInteractiveModePlaysTheFileAndNamesOneItCannotOpen) {
    start_mat();
    start_pad({"-l"});
    write_in_dir("cmds.txt", "# word\nabc\n\n  # word\n");
    const std::string long_name(200, 'n');
    write_in_dir(long_name.substr(0, 127), "cut name\n");
    type("stop\nexec   cmds.txt\nexec missing.txt\nexec\nexec " + long_name + "\nrun\nquit\n");
    EXPECT_TRUE(exited_with(pad_status(), 1));
    // The comment line is neither sent nor shown; "exec" alone is an ordinary command.
    EXPECT_TRUE(mat_log_ends_as("stop\nabc\n\n  # word\nexec\ncut name\nrun\n")) << mat_log();
    EXPECT_TRUE(is_with_optional_version(pad_log(), "stop\nrun\n")) << pad_log();
    const std::string &out = pad_->out();
    EXPECT_NE(out.find("abc\n\n  # word\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Can't open 'missing.txt'\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("# word\nabc"), std::string::npos) << out;
}

TEST_F(ConsoleSession, LinesTypedDuringAPlaybackFollowItInOrderAndQuitWaitsForItsEnd) {
    start_mat();
    start_pad({"-l"});
    write_in_dir("cmds.txt", "p1\np2\np3\np4\n");
    type("stop\nexec cmds.txt\n");
    type("first\nsecond\nquit\n");
    EXPECT_TRUE(exited_with(pad_status(), 1));
    EXPECT_TRUE(wait_mat_log_is("stop\np1\np2\np3\np4\nfirst\nsecond\nversion\n")) << mat_log();
    EXPECT_EQ(pad_log(), "stop\nversion\n");
}

TEST_F(ConsoleSession, LongLinesAreForwardedIn399CharacterPieces) {
    start_mat();
    start_pad({});
    const std::string line450 = std::string(399, 'a') + std::string(50, 'b') + "\n";
    // The piece after the first 399 characters is "stop\n" by itself, so it switches modes.
    const std::string stop_piece = std::string(399, 'x') + "stop\n";
    type(line450 + stop_piece + "run\nquit\n");
    EXPECT_TRUE(exited_with(pad_status(), 1));
    EXPECT_TRUE(mat_log_ends_as(line450 + stop_piece + "run\n")) << mat_log();
    EXPECT_NE(pad_->out().find("interact\n"), std::string::npos);
}

TEST_F(ConsoleSession, HexDumpModeKeepsTheConsole) {
    start_mat();
    start_pad_on_screen({"-b"});
    ASSERT_TRUE(screen_shows(" ff ff")) << seen_;
    type("hello\nstop\n");
    ASSERT_TRUE(screen_shows("interact\n")) << seen_;
    type("run\nquit\n");
    EXPECT_TRUE(exited_with(pad_status(), 1));
    EXPECT_TRUE(mat_log_ends_as("hello\nstop\nrun\n")) << mat_log();
}

TEST_F(ConsoleSession, OperatorOnATerminalSeesTheInteractiveViewAsItHappens) {
    write_in_dir("cmds.txt", "# greeting\nhello\n");
    start_mat();
    start_pad_on_screen({});
    type("stop\n");
    ASSERT_TRUE(screen_shows("interact\n")) << seen_;
    type("ping\n");
    ASSERT_TRUE(screen_shows("ping OK0d\n")) << seen_;
    type("exec cmds.txt\n");
    ASSERT_TRUE(screen_shows("hello\n")) << seen_;
    ASSERT_TRUE(screen_shows("hello OK0d\n")) << seen_;
    type("run\nquit\n");
    EXPECT_TRUE(exited_with(pad_status(), 1));
    EXPECT_EQ(seen_.find("greeting"), std::string::npos);
    EXPECT_TRUE(mat_log_ends_as("stop\nping\nhello\nrun\n")) << mat_log();
}

// A thousand typed lines in writes of odd sizes (lines cut across reads), as fast as the pipe
// takes them. In record mode the mat streams at full speed; in the interactive mode it answers
// every line, so signals from both inputs come thick and fast.
void ConsoleSession::type_a_thousand_lines(bool interactive) {
    start_mat({"--fast"});
    int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(devnull, 0);
    start_pad({"-l"}, devnull);
    close(devnull);
    std::string lines;
    for (int i = 0; i < 1000; ++i) {
        lines += "cmd " + std::to_string(i) + " " +
                 std::string(static_cast<size_t>(i * 13 % 150), static_cast<char>('a' + i % 26));
        lines += '\n';
    }
    const std::string head = interactive ? "stop\n" : "";
    const std::string input = head + lines;
    for (size_t pos = 0, k = 0; pos < input.size(); ++k) {
        size_t n = std::min(input.size() - pos, 1 + (k * 389) % 700);
        type(input.substr(pos, n));
        pos += n;
    }
    ASSERT_TRUE(wait_mat_log([&](const std::string &s) { return s.size() >= input.size(); }, 120));
    EXPECT_TRUE(mat_log() == input) << "the mat's log differs from what was typed";
    type(interactive ? "run\nquit\n" : "quit\n");
    EXPECT_TRUE(exited_with(pad_status(), 1));
    EXPECT_TRUE(is_with_optional_version(pad_log(), interactive ? "stop\nrun\n" : lines));
}

TEST_F(ConsoleSession, ThousandLinesInRecordModeArriveWholeOnceAndInOrder) {
    type_a_thousand_lines(false);
}

TEST_F(ConsoleSession, ThousandLinesInInteractiveModeArriveWholeOnceAndInOrder) {
    type_a_thousand_lines(true);
}

}  // namespace
