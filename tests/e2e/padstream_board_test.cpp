// padstream as a board uses it: the mat unplugged (a hung-up line), a second reader on the same
// line, a supervisor's signals, and every end giving standard input back as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "padstream_records.h"
#include "padstream_run.h"

using namespace padtest;
using testsupport::bin;
using testsupport::describe_status;
using testsupport::exited_with;
using testsupport::killed_by;
using testsupport::Process;

namespace {

std::string images(int n, int seed) {
    std::string s;
    for (int i = 0; i < n; i++)
        s += image(image_values({static_cast<uint16_t>(seed + i), 0x1234, 7})).bytes();
    return s;
}

std::string lines(int n, int seed) {
    std::string s;
    for (int i = 0; i < n; i++)
        s += a_line(image_values({static_cast<uint16_t>(seed + i), 0x1234, 7}));
    return s;
}

// The controlling terminal of pid as /proc shows it (0: none).
long tty_nr(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::string state;
    long ppid, pgrp, session, tty;
    rest >> state >> ppid >> pgrp >> session >> tty;
    return tty;
}

// A pipe for standard input that the test keeps hold of, so that it can look at the flags of the
// open pipe after padstream has ended.
struct StdinPipe {
    int rd = -1, wr = -1;
    StdinPipe() {
        int p[2];
        if (pipe2(p, O_CLOEXEC) == 0) rd = p[0], wr = p[1];
    }
    ~StdinPipe() {
        close(rd);
        close(wr);
    }
    bool write_all(const std::string &s) const {
        return ::write(wr, s.data(), s.size()) == static_cast<ssize_t>(s.size());
    }
    int flags() const { return fcntl(rd, F_GETFL); }
};

// The terminating signals end padstream by default in a child, whatever this process inherited.
void default_terminating_signals() {
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT})
        std::signal(sig, SIG_DFL);
}

}  // namespace

// The unplug, with the simulated mat: padstream runs in a session of its own (as under a
// supervisor) and takes no controlling terminal; a silent line does not end it; when the mat
// goes away it ends by itself with status 2, every image the mat sent written out.
TEST(PadstreamBoard, HangUpEndsWithStatus2AndEverythingWrittenOut) {
    testsupport::TempDir files;
    Process mat({bin("matsim"), "--fast", "--count", "40", "--images", files.file("images")});
    ASSERT_TRUE(mat.wait_out_contains("\n", 20)) << mat.err();
    PadstreamRun r;
    r.dev_name = mat.out().substr(0, mat.out().find('\n'));
    // stdout on a pipe: block-buffered, so only the end writes out the last images.
    r.start({"-l"}, false, [](Process::Options &o) { o.new_session = true; });
    ASSERT_TRUE(r.wait_ready());
    EXPECT_EQ(tty_nr(r.proc->pid()), 0) << "the mat's line became a controlling terminal";
    ASSERT_TRUE(mat.wait_out_contains("done\n", 60));
    // The reply to "version" comes after every image; its log line says all were read.
    ASSERT_TRUE(r.proc->write_stdin("version\n"));
    ASSERT_TRUE(r.log_contains("-> matsim 1.0\n")) << r.log();
    // Plugged but silent: several ticks pass, padstream goes on.
    EXPECT_FALSE(r.proc->wait(2.5).has_value()) << r.proc->err();

    mat.signal(SIGTERM);  // matsim closes its side: the line hangs up
    auto st = r.proc->wait(20);
    ASSERT_TRUE(st.has_value()) << "padstream did not notice the hang-up";
    EXPECT_TRUE(exited_with(*st, 2)) << describe_status(*st);
    EXPECT_EQ(r.proc->err(), "Verbindung zu /dev/" + r.dev_name + " getrennt.\n");
    std::string want;
    std::ifstream sent(files.file("images"));
    for (std::string l; std::getline(sent, l);)
        want += l + "\n";
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(r.proc->out(), want + "# matsim 1.0\n");
}

// A second padstream on the same line is refused at once and changes nothing: the first one's
// speed stays, and it prints every image sent after, value for value. The line is held in
// exclusive mode as well.
TEST(PadstreamBoard, SecondReaderIsRefusedAndTheFirstLosesNothing) {
    PadstreamRun r;
    r.start({"-B", "230400"});
    ASSERT_TRUE(r.wait_ready());
    ASSERT_TRUE(r.write(images(2, 1)));
    Process second({bin("padstream"), "-B", "19200", r.dev.slave_name()});
    auto st = second.wait(20);
    ASSERT_TRUE(st.has_value());
    EXPECT_TRUE(exited_with(*st, 1)) << describe_status(*st);
    EXPECT_EQ(second.err(),
              r.dev.slave_path() + " wird schon von einem anderen Programm benutzt.\n");
    EXPECT_EQ(second.out(), "");
    const termios ts = r.dev.slave_settings();
    EXPECT_EQ(cfgetospeed(&ts), B230400);

    ASSERT_TRUE(r.write(images(3, 3) + ff(1)));
    EXPECT_TRUE(r.read_until(lines(5, 1))) << r.output;
    EXPECT_EQ(r.output, lines(5, 1));

    int probe = open(r.dev.slave_path().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(probe, 0);  // root passes the exclusive mode; the lock is what stops it
    int excl = 0;
    ASSERT_EQ(ioctl(probe, TIOCGEXCL, &excl), 0);
    EXPECT_EQ(excl, 1);
    close(probe);
}

// Another program set VMIN above 0 under padstream: its non-blocking reads then fail with EAGAIN
// when nothing is waiting, which is no failure.
TEST(PadstreamBoard, ReadsThatFailWithEagainAreNothingWaiting) {
    PadstreamRun r;
    r.start({});
    ASSERT_TRUE(r.wait_ready());
    termios ts = r.dev.slave_settings();
    ts.c_cc[VMIN] = 1;
    r.dev.set_slave_settings(ts);
    for (int i = 0; i < 3; i++) {
        ASSERT_TRUE(r.write(images(1, 10 * i) + ff(1)));
        ASSERT_TRUE(r.read_until(lines(1, 10 * i))) << r.proc->err();
        usleep(100000);  // an empty read after each image
    }
    EXPECT_TRUE(r.proc->running()) << r.proc->err();
    ASSERT_TRUE(r.proc->write_stdin("quit\n"));
    auto st = r.proc->wait(20);
    ASSERT_TRUE(st.has_value());
    EXPECT_TRUE(exited_with(*st, 1)) << describe_status(*st) << r.proc->err();
}

// A supervisor's signal after N images: the N images and the log to its last line are written
// out, the exit status names the signal, no end message, standard input's flags are as before.
// A signal that was ignored at start (nohup) stays ignored.
TEST(PadstreamBoard, TerminatingSignalsWriteOutEverythingAccepted) {
    default_terminating_signals();
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(sig));
        StdinPipe in;
        const int flags_before = in.flags();
        PadstreamRun r;
        r.start({"-l", "-d"}, false, [&](Process::Options &o) { o.stdin_fd = in.rd; });
        ASSERT_TRUE(r.wait_ready());
        ASSERT_TRUE(r.write(images(5, 100) + status("X").bytes() + ff(1)));
        // The status echo is flushed at once: all five images are accepted by then.
        ASSERT_TRUE(r.log_contains("-> X\n"));
        r.proc->signal(sig);
        auto st = r.proc->wait(20);
        ASSERT_TRUE(st.has_value());
        EXPECT_TRUE(killed_by(*st, sig)) << describe_status(*st);
        EXPECT_EQ(r.proc->out(), lines(5, 100) + "# X\n");
        EXPECT_EQ(r.proc->err(), "");
        // The trace's last line comes after the echo's flush.
        const std::string log = r.log();
        const std::string tail = "-> X\nSTART\n";
        EXPECT_TRUE(log.size() > tail.size() && log.substr(log.size() - tail.size()) == tail)
            << log;
        EXPECT_EQ(in.flags(), flags_before);
    }
    std::signal(SIGHUP, SIG_IGN);
    PadstreamRun r;
    r.start({});
    std::signal(SIGHUP, SIG_DFL);
    ASSERT_TRUE(r.wait_ready());
    r.proc->signal(SIGHUP);
    ASSERT_TRUE(r.write(images(1, 7) + ff(1)));
    EXPECT_TRUE(r.read_until(lines(1, 7))) << r.proc->err();
    EXPECT_TRUE(r.proc->running());
}

// The other ends give standard input's flags back too, and leave the line raw without echo (a
// line left raw keeps the next open from echoing the mat's bytes back to it).
TEST(PadstreamBoard, EveryEndRestoresStandardInputAndLeavesTheLineRaw) {
    struct Case {
        const char *name;
        int status;
    };
    for (Case c : {Case{"quit", 1}, Case{"hang-up", 2}}) {
        SCOPED_TRACE(c.name);
        StdinPipe in;
        const int flags_before = in.flags();
        int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        PadstreamRun r;
        r.dev_name = std::string(ptsname(master)).substr(5);
        r.start({}, true, [&](Process::Options &o) { o.stdin_fd = in.rd; });
        ASSERT_TRUE(r.wait_ready());
        ASSERT_NE(in.flags(), flags_before);  // non-blocking and signal-driven while it runs
        if (c.status == 1) {
            ASSERT_TRUE(in.write_all("quit\n"));
        } else {
            close(master);
            master = -1;
        }
        auto st = r.proc->wait(20);
        ASSERT_TRUE(st.has_value());
        EXPECT_TRUE(exited_with(*st, c.status)) << describe_status(*st) << r.proc->err();
        EXPECT_EQ(in.flags(), flags_before);
        if (master >= 0) {
            termios ts;
            ASSERT_EQ(tcgetattr(master, &ts), 0);
            EXPECT_EQ(ts.c_lflag & (ECHO | ICANON | ISIG), 0u);
            close(master);
        }
    }
}

// "quit" in the interactive mode with a mat that stays silent: "version" goes to the mat and
// padstream ends at once, without waiting for a reply.
TEST(PadstreamBoard, QuitInTheInteractiveModeEndsWithASilentMat) {
    PadstreamRun r;
    r.start({});
    ASSERT_TRUE(r.wait_ready());
    ASSERT_TRUE(r.proc->write_stdin("stop\n"));
    ASSERT_TRUE(r.read_until("interact\n"));
    ASSERT_TRUE(r.proc->write_stdin("quit\n"));
    auto st = r.proc->wait(10);
    ASSERT_TRUE(st.has_value()) << "padstream waits for the mat after quit";
    EXPECT_TRUE(exited_with(*st, 1));
    std::string to_mat;
    r.dev.read_until(
        to_mat, [](const std::string &s) { return s == "stop\nversion\n"; }, 5);
    EXPECT_EQ(to_mat, "stop\nversion\n");
}

// NUL bytes in typed lines are data: each line goes to the mat and into the log whole, and the
// lines behind it (a quit among them) are taken as they come, with a silent mat.
TEST(PadstreamBoard, TypedLinesWithNulBytesGoOutWholeAndStallNothing) {
    PadstreamRun r;
    r.start({"-l"});
    ASSERT_TRUE(r.wait_ready());
    const std::string typed("ab\0c\n\0bcd\n", 10);
    ASSERT_TRUE(r.proc->write_stdin(typed + "quit\n"));
    auto st = r.proc->wait(10);
    ASSERT_TRUE(st.has_value()) << "a line with a NUL stalled the console";
    EXPECT_TRUE(exited_with(*st, 1));
    std::string to_mat;
    r.dev.read_until(
        to_mat, [&](const std::string &s) { return s.size() >= typed.size(); }, 5);
    EXPECT_EQ(to_mat, typed);
    EXPECT_EQ(r.log(), typed);
}

// With standard output closed, the log must not take its descriptor (and with it the images);
// with standard input closed, padstream must not run without its console.
TEST(PadstreamBoard, TheLogNeverTakesAStandardDescriptor) {
    {
        PadstreamRun r;
        r.start({"-l"}, false, [](Process::Options &o) { o.stdout_fd = -2; });
        ASSERT_TRUE(r.wait_ready());
        ASSERT_TRUE(r.write(images(1, 1) + status("X").bytes() + ff(1)));
        ASSERT_TRUE(r.log_contains("-> X\n"));
        ASSERT_TRUE(r.proc->write_stdin("quit\n"));
        auto st = r.proc->wait(20);
        ASSERT_TRUE(st.has_value());
        EXPECT_EQ(r.log(), "1 records read.\n-> X\n");
    }
    {
        PadstreamRun r;
        r.start({"-l"}, false, [](Process::Options &o) { o.stdin_fd = -2; });
        auto st = r.proc->wait(20);
        ASSERT_TRUE(st.has_value());
        EXPECT_TRUE(exited_with(*st, 1)) << describe_status(*st);
        EXPECT_EQ(r.proc->err(), "[ERROR]: fcntl F_SETOWN error\n");
    }
}

// Standard error on the terminal that is standard input, made non-blocking with it: a message
// written while the terminal is full waits for room instead of being dropped.
TEST(PadstreamBoard, StandardErrorOnAFullTerminalLosesNothing) {
    testsupport::Pty term;
    termios raw = term.slave_settings();
    cfmakeraw(&raw);
    term.set_slave_settings(raw);
    int t = open(term.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(t, 0);
    PadstreamRun r;
    r.start({}, false, [&](Process::Options &o) { o.stdin_fd = o.stderr_fd = t; });
    ASSERT_TRUE(r.wait_ready());
    // Fill the terminal's output until it takes no more (padstream made it non-blocking).
    std::string filler(4096, '.');
    size_t filled = 0;
    for (ssize_t n; (n = write(t, filler.data(), filler.size())) > 0;)
        filled += static_cast<size_t>(n);
    ASSERT_EQ(errno, EAGAIN);
    close(t);
    ASSERT_TRUE(term.write_all("quit\n"));
    // Read nothing until padstream has met the full terminal: it waits for room in poll, or it has
    // ended (having dropped its messages).
    const std::string wchan = "/proc/" + std::to_string(r.proc->pid()) + "/wchan";
    ASSERT_TRUE(testsupport::eventually([&] {
        return testsupport::read_file(wchan).find("poll") != std::string::npos ||
               !r.proc->running();
    }));
    std::string seen;
    term.read_until(
        seen, [&](const std::string &s) { return s.find("Hauptschleife") != std::string::npos; },
        20);
    auto st = r.proc->wait(20);
    ASSERT_TRUE(st.has_value());
    EXPECT_TRUE(exited_with(*st, 1)) << describe_status(*st);
    term.read_until(
        seen, [&](const std::string &s) { return s.size() >= filled + 45; }, 5);
    EXPECT_EQ(seen.substr(filled), "Leseschleife beendet.\nHauptschleife beendet.\n");
}
