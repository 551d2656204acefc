// padview run as a user runs it: on a pseudo-terminal (stdin and stdout on the slave, the screen
// read back from the master and interpreted), and with pipes for plain mode and errors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "eventually.h"
#include "files.h"
#include "padview_gen.h"
#include "process.h"
#include "pty.h"

using namespace matimage;
using namespace matimage_test;
using testsupport::Process;

namespace {

const char SHOW_CURSOR[] = "\x1b[?25h";
const char HIDE_CURSOR[] = "\x1b[?25l";

int at(int row, int col) {
    return row * COLS + col;
}

// A pty whose slave padview gets as stdin and stdout.
struct Terminal {
    testsupport::Pty pty;
    int slave = -1;
    std::string out;
    Terminal() {
        slave = open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY);
        if (slave < 0) throw std::runtime_error("cannot open the pty slave");
    }
    ~Terminal() {
        if (slave >= 0) close(slave);
    }
    std::unique_ptr<Process> start(std::vector<std::string> args, std::vector<std::string> env) {
        Process::Options o;
        o.argv = {testsupport::bin("padview")};
        o.argv.insert(o.argv.end(), args.begin(), args.end());
        o.env = std::move(env);
        o.stdin_fd = slave;
        o.stdout_fd = slave;
        o.new_session = true;  // no controlling terminal: keys come from stdin, the slave
        return std::make_unique<Process>(o);
    }
    // Reads until needle has come, for at most timeout_s in all (a live picture never stops
    // sending, so a limit per read would not end the wait).
    bool read_until(const std::string &needle, double timeout_s = 20) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
        while (out.find(needle) == std::string::npos) {
            double left =
                std::chrono::duration<double>(end - std::chrono::steady_clock::now()).count();
            if (left <= 0) return false;
            pty.read_some(out, left);
        }
        return true;
    }
    Screen screen() const {
        Screen s;
        s.feed(out);
        return s;
    }
    // The slave's whole settings as text, so any field left changed shows in a comparison.
    std::string settings() const {
        termios ts = pty.slave_settings();
        std::string s = std::to_string(ts.c_iflag) + " " + std::to_string(ts.c_oflag) + " " +
                        std::to_string(ts.c_cflag) + " " + std::to_string(ts.c_lflag) + " cc";
        for (cc_t c : ts.c_cc) {
            s += ' ';
            s += std::to_string(c);
        }
        return s;
    }
};

// Frames shown, from the last metrics line drawn.
long frames_on_screen(const Screen &s) {
    std::string line = s.line(16);
    size_t at = line.find("frames ");
    if (at == std::string::npos) return -1;
    return std::atol(line.c_str() + at + 7);
}

std::string plain_input(int n) {
    std::string s;
    for (int k = 0; k < n; ++k)
        s += a_line(frame_with({{at(k % ROWS, 3), 500}}));
    return s;
}

TEST(PadviewPty, ScreenShowsGridColourBarTrailAndMetrics) {
    testsupport::TempDir dir;
    std::string file = dir.file("in.txt");
    // Cell (0,0) at the top of the scale, (27,15) in the middle; the centre of pressure lands
    // on cell (9,5). One bad line and a status text go along.
    Frame f = frame_with({{at(0, 0), 100}, {at(27, 15), 50}});
    ASSERT_TRUE(testsupport::write_file(file, "# Hallo Welt\n" + a_line(f) + "1,x,3\n"));
    const auto &viridis = colormap_table(ColorMapId::VIRIDIS);
    struct Mode {
        const char *env;
        bool truecolor;
    };
    for (const Mode &m : {Mode{"COLORTERM=truecolor", true}, Mode{"COLORTERM=24bit", true},
                          Mode{"COLORTERM=", false}}) {
        SCOPED_TRACE(m.env);
        Terminal t;
        std::string before = t.settings();
        auto p = t.start({"--replay", file, "--range", "0:100", "--speed", "0"}, {m.env});
        ASSERT_TRUE(t.read_until(SHOW_CURSOR)) << t.out;
        auto status = p->wait(20);
        ASSERT_TRUE(status && testsupport::exited_with(*status, 0)) << p->err();
        EXPECT_NE(t.out.find(HIDE_CURSOR), std::string::npos);
        EXPECT_EQ(t.settings(), before);

        auto colour = [&](Rgb c) { return m.truecolor ? rgb_code(c) : XTERM + rgb_to_xterm256(c); };
        Screen s = t.screen();
        EXPECT_FALSE(s.cursor_hidden());
        EXPECT_EQ(s.at(0, 0).text, "\xe2\x96\x80");
        EXPECT_EQ(s.at(0, 0).fg, colour(viridis[255]));  // row 0
        EXPECT_EQ(s.at(0, 0).bg, colour(viridis[0]));    // row 1
        EXPECT_EQ(s.at(13, 15).bg, colour(viridis[128]));
        EXPECT_EQ(s.at(13, 15).fg, colour(viridis[0]));
        EXPECT_EQ(s.at(4, 5).bg, colour({255, 255, 255}));  // newest trail point at row 9
        EXPECT_EQ(s.at(0, 18).fg, colour(viridis[255]));    // colour bar, top
        EXPECT_EQ(s.at(13, 18).bg, colour(viridis[0]));     // colour bar, bottom
        EXPECT_NE(s.line(0).find(" 100"), std::string::npos);
        EXPECT_NE(s.line(14).find("total 150  peak 100  mean 75.0  loaded 2 (>10)"),
                  std::string::npos)
            << s.line(14);
        EXPECT_NE(
            s.line(15).find("COP row 9.0 col 5.0  SI +66.7% (L 100 R 50)  front 67% rear 33%"),
            std::string::npos)
            << s.line(15);
        EXPECT_NE(s.line(16).find("skipped 1"), std::string::npos) << s.line(16);
        EXPECT_NE(s.line(16).find("status: Hallo Welt"), std::string::npos) << s.line(16);
        EXPECT_NE(p->err().find("1 image shown; 1 line skipped: 1 bad number"), std::string::npos)
            << p->err();
    }
}

TEST(PadviewPty, KeysPauseStepAndQuit) {
    testsupport::TempDir dir;
    std::string file = dir.file("in.txt");
    ASSERT_TRUE(testsupport::write_file(file, plain_input(250)));  // 10 s at 25 per second
    Terminal t;
    std::string before = t.settings();
    auto p = t.start({"--replay", file}, {"COLORTERM=truecolor"});
    ASSERT_TRUE(t.read_until("frames 2"));
    ASSERT_TRUE(t.pty.write_all(" "));
    ASSERT_TRUE(t.read_until("[paused]"));
    // Everything drawn so far is in; the count must now hold still until a step.
    t.pty.read_until(
        t.out, [](const std::string &) { return false; }, 0.3);
    long n = frames_on_screen(t.screen());
    ASSERT_GT(n, 0);
    ASSERT_TRUE(t.pty.write_all("."));
    ASSERT_TRUE(t.read_until("frames " + std::to_string(n + 1) + " "));
    ASSERT_TRUE(t.pty.write_all("\x1b[C"));  // right arrow
    ASSERT_TRUE(t.read_until("frames " + std::to_string(n + 2) + " "));
    t.pty.read_until(
        t.out, [](const std::string &) { return false; }, 0.3);
    EXPECT_EQ(frames_on_screen(t.screen()), n + 2);
    ASSERT_TRUE(t.pty.write_all("q"));
    auto status = p->wait(20);
    ASSERT_TRUE(status && testsupport::exited_with(*status, 0)) << p->err();
    t.read_until(SHOW_CURSOR, 5);
    EXPECT_EQ(t.settings(), before);
    EXPECT_NE(p->err().find(std::to_string(n + 2) + " images shown"), std::string::npos)
        << p->err();
}

TEST(PadviewPty, SignalsRestoreTheTerminalAndEndByTheSignal) {
    testsupport::TempDir dir;
    std::string file = dir.file("in.txt");
    ASSERT_TRUE(testsupport::write_file(file, plain_input(100)));
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        Terminal t;
        std::string before = t.settings();
        auto p = t.start({"--replay", file, "--speed", "0.05"}, {"COLORTERM=truecolor"});
        ASSERT_TRUE(t.read_until("frames 1"));
        ASSERT_NE(t.settings(), before);  // keys are read raw while it runs
        ASSERT_EQ(t.out.find(SHOW_CURSOR), std::string::npos);
        p->signal(sig);
        auto status = p->wait(20);
        ASSERT_TRUE(status && testsupport::killed_by(*status, sig))
            << testsupport::describe_status(status.value_or(0));
        ASSERT_TRUE(t.read_until(SHOW_CURSOR, 5)) << t.out.substr(t.out.size() - 200);
        EXPECT_EQ(t.settings(), before);
    }
}

TEST(PadviewPty, LiveFromAPipeRedrawsAndEndsWhenThePipeCloses) {
    Terminal t;
    Process::Options o;
    o.argv = {testsupport::bin("padview"), "--range", "0:500"};
    o.env = {"COLORTERM=truecolor"};
    o.stdout_fd = t.slave;
    o.new_session = true;
    Process p(o);
    // Images come in bursts, as from padstream's buffered output; a line may be split.
    std::string burst = plain_input(3);
    ASSERT_TRUE(p.write_stdin(burst.substr(0, 1000)));
    ASSERT_TRUE(p.write_stdin(burst.substr(1000)));
    ASSERT_TRUE(t.read_until("frames 3 "));
    ASSERT_TRUE(p.write_stdin("# Bild 3 OK\n" +
                              a_line(frame_with({{at(27, 15), 500}, {at(27, 12), 500}}))));
    ASSERT_TRUE(t.read_until("status: Bild 3 OK"));
    ASSERT_TRUE(t.read_until("frames 4 "));
    p.close_stdin();
    auto status = p.wait(20);
    ASSERT_TRUE(status && testsupport::exited_with(*status, 0)) << p.err();
    ASSERT_TRUE(t.read_until(SHOW_CURSOR, 5));
    Screen s = t.screen();
    EXPECT_EQ(s.at(13, 15).bg, rgb_code(colormap_table(ColorMapId::VIRIDIS)[255]));
    EXPECT_EQ(s.at(13, 12).bg, rgb_code(colormap_table(ColorMapId::VIRIDIS)[255]));
    EXPECT_EQ(s.at(13, 14).bg, rgb_code({255, 255, 255}));  // centre of pressure, col 13.5
    EXPECT_NE(s.line(14).find("total 1000  peak 500"), std::string::npos) << s.line(14);
    EXPECT_NE(p.err().find("4 images shown; no lines skipped"), std::string::npos) << p.err();
}

TEST(PadviewPty, StopGivesTheTerminalBackAndContinueTakesItAgain) {
    testsupport::TempDir dir;
    std::string file = dir.file("in.txt");
    ASSERT_TRUE(testsupport::write_file(file, plain_input(100)));
    Terminal t;
    std::string before = t.settings();
    auto p = t.start({"--replay", file, "--speed", "0.05"}, {"COLORTERM=truecolor"});
    ASSERT_TRUE(t.read_until("frames 1"));
    size_t mark = t.out.size();
    // In its own session padview's process group is orphaned, so the kernel does not stop it:
    // the handler gives the terminal back and at once takes it again, as after SIGCONT.
    p->signal(SIGTSTP);
    auto after = [&](const char *needle, size_t from) {
        return t.pty.read_until(
            t.out, [&](const std::string &s) { return s.find(needle, from) != std::string::npos; },
            20);
    };
    ASSERT_TRUE(after(SHOW_CURSOR, mark));
    size_t shown = t.out.find(SHOW_CURSOR, mark);
    ASSERT_TRUE(after(HIDE_CURSOR, shown));
    ASSERT_TRUE(after("frames ", t.out.find(HIDE_CURSOR, shown)));  // drawn again
    EXPECT_TRUE(p->running());
    EXPECT_NE(t.settings(), before);
    ASSERT_TRUE(t.pty.write_all("q"));
    auto status = p->wait(20);
    ASSERT_TRUE(status && testsupport::exited_with(*status, 0)) << p->err();
    EXPECT_EQ(t.settings(), before);
}

TEST(PadviewPty, ReplayShowsItsPositionStepsBackAndSeeks) {
    testsupport::TempDir dir;
    std::string file = dir.file("in.txt");
    ASSERT_TRUE(testsupport::write_file(file, plain_input(250)));  // 10 s at 25 per second
    Terminal t;
    auto p = t.start({"--replay", file, "--start", "100"}, {"COLORTERM=truecolor"});
    ASSERT_TRUE(t.read_until("image 100 of 250  0:04.0")) << t.out.substr(0, 3000);
    ASSERT_TRUE(t.pty.write_all(" "));
    ASSERT_TRUE(t.read_until("[paused]"));
    struct Step {
        const char *keys, *shows;
    };
    for (const Step &st : {Step{"\x1b[F", "image 250 of 250  0:10.0"},
                           Step{",", "image 249 of 250"}, Step{"\x1b[D\x1b[D", "image 247 of 250"},
                           Step{"\x1b[5~", "image 1 of 250  0:00.0"},  // PgUp: 10 s back
                           Step{"\x1b[6~", "image 250 of 250"}}) {
        SCOPED_TRACE(st.shows);
        size_t mark = t.out.size();
        ASSERT_TRUE(t.pty.write_all(st.keys));
        ASSERT_TRUE(t.pty.read_until(
            t.out,
            [&](const std::string &o) { return o.find(st.shows, mark) != std::string::npos; }, 20));
    }
    ASSERT_TRUE(t.pty.write_all("q"));
    auto status = p->wait(20);
    ASSERT_TRUE(status && testsupport::exited_with(*status, 0)) << p->err();
}

TEST(PadviewPty, CellsGrowWithTheTerminalAndASmallOneIsTold) {
    testsupport::TempDir dir;
    std::string file = dir.file("in.txt");
    ASSERT_TRUE(testsupport::write_file(file, plain_input(3)));
    auto run = [&](unsigned short rows, unsigned short cols) {
        Terminal t;
        winsize ws{};
        ws.ws_row = rows, ws.ws_col = cols;
        EXPECT_EQ(ioctl(t.slave, TIOCSWINSZ, &ws), 0);
        auto p = t.start({"--replay", file, "--speed", "0"}, {"COLORTERM=truecolor"});
        EXPECT_TRUE(t.read_until(SHOW_CURSOR));
        auto status = p->wait(20);
        EXPECT_TRUE(status && testsupport::exited_with(*status, 0)) << p->err();
        return t.screen();
    };
    // 120 x 40: two characters a cell (and two half-lines): the grid is 32 wide and 28 high.
    Screen big = run(40, 120);
    EXPECT_EQ(big.at(0, 31).text, "\xe2\x96\x80");
    EXPECT_EQ(big.at(0, 32).text, " ");
    EXPECT_EQ(big.at(27, 0).text, "\xe2\x96\x80");
    EXPECT_NE(big.line(28).find("total "), std::string::npos) << big.line(28);
    // 40 x 12: no room for the picture; it says so in lines that fit.
    Screen small = run(12, 40);
    EXPECT_EQ(small.line(0).rfind("Terminal too small: 40x12.", 0), 0u) << small.line(0);
    EXPECT_EQ(small.line(1).rfind("padview needs 29x20,", 0), 0u) << small.line(1);
    // 60 x 20: the picture at one character a cell, every text line cut to 60 columns.
    Screen narrow = run(20, 60);
    EXPECT_EQ(narrow.at(0, 15).text, "\xe2\x96\x80");
    EXPECT_EQ(narrow.at(14, 60).text, " ");  // nothing wrapped past the edge
    EXPECT_EQ(narrow.line(14).substr(0, 5), "total");
}

TEST(PadviewPty, ALongGapInARecordingIsShownNotWaitedOut) {
    testsupport::TempDir dir;
    std::string file = dir.file("rec.csv"), vals = a_line(frame_with({{0, 50}}));
    vals = vals.substr(0, vals.size() - 1);
    // The third image is recorded years after the second.
    ASSERT_TRUE(testsupport::write_file(
        file, "1,0," + vals + "\n2,40000," + vals + "\n3,9000000000000000000," + vals + "\n"));
    Terminal t;
    auto p = t.start({"--replay", file}, {"COLORTERM=truecolor"});
    ASSERT_TRUE(t.read_until("A gap of"));
    auto status = p->wait(20);  // not years
    ASSERT_TRUE(status && testsupport::exited_with(*status, 0)) << p->err();
    EXPECT_NE(p->err().find("3 images shown"), std::string::npos) << p->err();
}

TEST(PadviewPty, SaysWhileItWaitsAndWhenNoImageComes) {
    Terminal t;
    Process::Options o;
    o.argv = {testsupport::bin("padview")};
    o.env = {"COLORTERM=truecolor"};
    o.stdout_fd = t.slave;
    o.new_session = true;
    Process p(o);
    ASSERT_TRUE(t.read_until("waiting for images\xe2\x80\xa6"));
    ASSERT_TRUE(p.write_stdin(plain_input(3)));
    ASSERT_TRUE(t.read_until("frames 3 "));
    // The input stays open but quiet: the rate falls to 0 and the likely causes are named.
    ASSERT_TRUE(t.read_until("No image for 3 s. Likely: a wrong speed (-B)"));
    ASSERT_TRUE(t.read_until("portscout -l lists the mats and their speeds."));
    EXPECT_NE(t.screen().line(16).find("fps 0.0"), std::string::npos) << t.screen().line(16);
    // Nothing wraps or scrolls: the picture is still at the top.
    EXPECT_EQ(t.screen().at(0, 0).text, "\xe2\x96\x80");
    p.close_stdin();
    auto status = p.wait(20);
    ASSERT_TRUE(status && testsupport::exited_with(*status, 0)) << p.err();
}

// The reader padview runs: the simulated mat through padstream, whose output reaches padview on a
// pseudo-terminal and whose input only padview writes.
TEST(PadviewPty, AReaderThatCannotOpenItsLineEndsTheViewWithStatus1) {
    Terminal t;
    std::string before = t.settings();
    auto p = t.start({"--", testsupport::bin("padstream"), "ttyACM9"}, {"COLORTERM=truecolor"});
    auto status = p->wait(20);
    ASSERT_TRUE(status && testsupport::exited_with(*status, 1))
        << testsupport::describe_status(status.value_or(0));
    EXPECT_NE(p->err().find("padstream ended before any image came (status 1)"), std::string::npos)
        << p->err();
    ASSERT_TRUE(t.read_until(SHOW_CURSOR, 5));  // the terminal is given back as always
    EXPECT_EQ(t.settings(), before);
}

TEST(PadviewPty, KeysStayWithPadviewAndCommandLinesReachTheMat) {
    testsupport::TempDir dir;
    std::string log = dir.file("commands.log");
    Process mat({testsupport::bin("matsim"), "--baud", "230400", "--commands-log", log});
    ASSERT_TRUE(mat.wait_out_contains("\n", 20)) << mat.err();
    std::string pts = mat.out().substr(0, mat.out().find('\n'));
    Terminal t;
    std::string before = t.settings();
    auto p = t.start({"--", testsupport::bin("padstream"), "-B", "230400", pts},
                     {"COLORTERM=truecolor"});
    ASSERT_TRUE(t.read_until("frames 5 ")) << t.out.substr(0, 2000) << p->err();
    // Keys of the viewer go nowhere else; a ':' line goes to padstream and on to the mat.
    ASSERT_TRUE(t.pty.write_all("xyz:vers"));
    ASSERT_TRUE(t.read_until(":vers"));
    ASSERT_TRUE(t.pty.write_all("\x7fsion\r"));  // a backspace, then the rest
    ASSERT_TRUE(t.read_until("sent: version"));
    ASSERT_TRUE(testsupport::eventually(
        [&] { return testsupport::read_file(log).find("version") != std::string::npos; }, 20));
    std::string sent = testsupport::read_file(log);
    EXPECT_EQ(sent.find("xyz"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("vers\x7f"), std::string::npos) << sent;
    // What padstream prints that is no image (here its interactive mode) is shown, not lost.
    ASSERT_TRUE(t.pty.write_all(":stop\r"));
    ASSERT_TRUE(t.read_until("padstream printed: ")) << t.screen().line(18);
    // q at the first press: padview asks padstream to quit and ends with it.
    ASSERT_TRUE(t.pty.write_all("q"));
    auto status = p->wait(20);
    ASSERT_TRUE(status && testsupport::exited_with(*status, 0)) << p->err();
    EXPECT_NE(p->err().find("images shown"), std::string::npos) << p->err();
    EXPECT_NE(p->err().find("Hauptschleife beendet."), std::string::npos) << p->err();
    EXPECT_EQ(t.settings(), before);
    mat.signal(SIGTERM);
    mat.wait(10);
}

struct PipedRun {
    int status = -1;
    std::string out, err;
};

PipedRun run_piped(std::vector<std::string> args, const std::string &input) {
    std::vector<std::string> argv = {testsupport::bin("padview")};
    argv.insert(argv.end(), args.begin(), args.end());
    Process p(argv);
    p.write_stdin(input);
    p.close_stdin();
    auto st = p.wait(30);
    PipedRun r;
    r.status = st ? *st : -1;
    r.out = p.out();
    r.err = p.err();
    return r;
}

TEST(PadviewPipes, OptionErrorsAndRefusals) {
    struct Case {
        std::vector<std::string> args;
        int code;
        const char *err;
    };
    const std::vector<Case> cases = {
        {{"--rotate", "45"}, 2, "--rotate wants 0, 90, 180 or 270"},
        {{"--range", "5:1"}, 2, "--range wants MIN:MAX"},
        {{"--range", "5"}, 2, "--range wants MIN:MAX"},
        {{"--colormap", "rainbow"}, 2, "unknown colour map"},
        {{"--threshold", "-1"}, 2, "--threshold wants"},
        {{"--cell", "0"}, 2, "--cell wants"},
        {{"--speed", "fast"}, 2, "--speed wants"},
        {{"--speed", "1e303"}, 2, "--speed wants 0 or a factor from 0.01 to 1000"},
        {{"--speed", "0.001"}, 2, "--speed wants 0 or a factor from 0.01 to 1000"},
        {{"--speed", "-1"}, 2, "--speed wants"},
        {{"--start", "5"}, 2, "--start needs --replay"},
        {{"--color", "8"}, 2, "--color wants truecolor, 256 or 16"},
        {{"--commands", "f"}, 2, "--commands needs a reader after '--'"},
        {{"--replay", "f", "--", "padstream"}, 2, "exclude each other"},
        {{"--no-tty", "--", "/nonexistent/reader"}, 1, "cannot run /nonexistent/reader"},
        {{"--bogus"}, 2, "unknown option '--bogus'"},
        {{"--replay"}, 2, "needs a value"},
        {{"extra"}, 2, "unexpected argument 'extra'"},
        {{}, 2, "standard output is not a terminal; use --no-tty"},
        {{"--no-tty", "--replay", "/nonexistent/x"}, 1, "cannot open /nonexistent/x"},
        {{"--no-tty", "--png", "/proc/none"}, 1, "cannot create /proc/none"},
        {{"--no-tty", "--calibration", "/nonexistent/c"}, 1, "cannot open /nonexistent/c"},
        {{"--no-tty", "--calibration", "/dev/null"}, 1, "/dev/null: line 1: empty file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
        PipedRun r = run_piped(c.args, "");
        EXPECT_TRUE(testsupport::exited_with(r.status, c.code))
            << testsupport::describe_status(r.status);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    for (const char *flag : {"--help", "-h"}) {
        PipedRun help = run_piped({flag}, "");
        EXPECT_TRUE(testsupport::exited_with(help.status, 0)) << flag;
        EXPECT_NE(help.out.find("--replay FILE"), std::string::npos) << flag;
    }
    PipedRun version = run_piped({"--version"}, "");
    EXPECT_TRUE(testsupport::exited_with(version.status, 0));
    EXPECT_EQ(version.out.rfind("padview ", 0), 0u) << version.out;
}

TEST(PadviewPipes, AReaderThatEndsBeforeAnyImageIsAFailureWithItsReason) {
    PipedRun none = run_piped({"--no-tty", "--", testsupport::bin("padstream"), "ttyACM9"}, "");
    EXPECT_TRUE(testsupport::exited_with(none.status, 1))
        << testsupport::describe_status(none.status);
    // padstream's own words first (why), then padview's (what it means for the run).
    size_t why = none.err.find(
        "Kann /dev/ttyACM9 nicht \xc3\xb6"
        "ffnen.");
    size_t what = none.err.find("padview: padstream ended before any image came (status 1)");
    ASSERT_NE(why, std::string::npos) << none.err;
    ASSERT_NE(what, std::string::npos) << none.err;
    EXPECT_LT(why, what);

    // A reader that ends by itself after its images (status 1, as padstream after quit) is a
    // run like any other.
    std::string line = a_line(frame_with({{at(2, 2), 300}}));
    line.pop_back();
    PipedRun some =
        run_piped({"--no-tty", "--", "/bin/sh", "-c", "echo \"$1\"; exit 1", "sh", line}, "");
    EXPECT_TRUE(testsupport::exited_with(some.status, 0)) << some.err;
    EXPECT_EQ(some.err.find("before any image"), std::string::npos) << some.err;
    EXPECT_NE(some.err.find("1 image shown"), std::string::npos) << some.err;
}

TEST(PadviewPipes, BadInputIsCountedAndRecordReplaysToTheSameMetrics) {
    testsupport::TempDir dir;
    std::string rec = dir.file("run.csv"), png = dir.file("png");
    std::string junk = std::string("\x00\x01\x02\xff", 4) + "\n";
    std::string input = b_block(frame_with({{at(2, 2), 300}})) + "1,2,3\n" + junk +
                        a_line(frame_with({{at(20, 12), 40}, {at(21, 12), 80}})) +
                        std::string(100000, '7') + "\n" +
                        "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16\n";
    PipedRun live = run_piped({"--no-tty", "--record", rec, "--png", png}, input);
    ASSERT_TRUE(testsupport::exited_with(live.status, 0)) << live.err;
    EXPECT_NE(live.err.find("2 images shown; 4 lines skipped: 1 wrong number of values, "
                            "1 B block cut short, 1 binary junk, 1 line too long"),
              std::string::npos)
        << live.err;
    for (const char *name : {"peak.png", "mean.png", "last.png"})
        EXPECT_EQ(testsupport::read_file(png + "/" + name).substr(1, 3), "PNG") << name;

    PipedRun replay = run_piped({"--no-tty", "--replay", rec, "--speed", "0"}, "");
    ASSERT_TRUE(testsupport::exited_with(replay.status, 0)) << replay.err;
    EXPECT_NE(replay.err.find("2 images shown; no lines skipped"), std::string::npos) << replay.err;
    // Same images, same metrics (the rate aside, which depends on the clock).
    auto metrics_only = [](std::string out) {
        for (const char *field : {"  fps ", "  skipped "}) {
            for (size_t at; (at = out.find(field)) != std::string::npos;) {
                size_t end = at + strlen(field);
                while (end < out.size() &&
                       (isdigit(static_cast<unsigned char>(out[end])) || out[end] == '.'))
                    ++end;
                out.erase(at, end - at);
            }
        }
        return out;
    };
    EXPECT_EQ(metrics_only(replay.out), metrics_only(live.out));
    EXPECT_NE(live.out.find("frame 2  total 120  peak 80"), std::string::npos) << live.out;
}

TEST(PadviewPipes, CalibratedRunShowsKilopascalsNewtonsAndSquareCentimetres) {
    testsupport::TempDir dir;
    std::string cal = dir.file("mat.cal");
    // 1 kPa per 100 raw, cells of 10 x 20 mm (2 cm², 1 kPa on a cell is 0.2 N).
    ASSERT_TRUE(testsupport::write_file(
        cal, "mat-calibration 1\nunit kPa\npitch_mm 10 20\npoint 0 0\npoint 4000 40\n"));
    std::string input = a_line(frame_with({{at(2, 1), 1000}, {at(20, 12), 3000}}));
    PipedRun r = run_piped({"--no-tty", "--calibration", cal}, input);
    ASSERT_TRUE(testsupport::exited_with(r.status, 0)) << r.err;
    EXPECT_NE(
        r.out.find("load 8.0 N  peak 30.0 kPa  mean 20.0 kPa  area 4.0 cm2  loaded 2 (>0.8 kPa)"
                   "  COP row 15.5 col 9.2  SI -100.0% (L 2.0 N R 6.0 N)"),
        std::string::npos)
        << r.out;
    PipedRun raw = run_piped({"--no-tty"}, input);
    EXPECT_NE(raw.out.find("total 4000  peak 3000  mean 2000.0  loaded 2 (>10)  raw values"),
              std::string::npos)
        << raw.out;
}

TEST(PadviewPipes, TareComesOffInKilopascalsLiveAndInTheReplay) {
    testsupport::TempDir dir;
    std::string cal = dir.file("mat.cal"), rec = dir.file("ride.csv");
    // Steep at light pressure (300 raw for 1 kPa, then 49 kPa over 3795 raw); 0.2 N per kPa.
    ASSERT_TRUE(testsupport::write_file(
        cal,
        "mat-calibration 1\nunit kPa\npitch_mm 10 20\npoint 0 0\npoint 300 1\npoint 4095 50\n"));
    const Frame empty = frame_with({{at(20, 3), 240}, {at(20, 12), 240}});
    // 2000 raw is 22.95 kPa, 900 raw 8.75 kPa, the baseline of 240 raw 0.8 kPa: 22.1 and 7.9 kPa
    // after the tare (the raw difference through the curve would say 19.9 and 7.1).
    std::string input =
        a_line(empty) + a_line(empty) + a_line(frame_with({{at(20, 3), 2000}, {at(20, 12), 900}}));
    PipedRun live =
        run_piped({"--no-tty", "--calibration", cal, "--tare", "2", "--record", rec}, input);
    ASSERT_TRUE(testsupport::exited_with(live.status, 0)) << live.err;
    EXPECT_NE(live.out.find("load 6.0 N  peak 22.1 kPa  mean 15.0 kPa"), std::string::npos)
        << live.out;
    // The record carries the calibration and the baseline: its replay shows the same.
    PipedRun replay = run_piped({"--no-tty", "--replay", rec, "--speed", "0"}, "");
    ASSERT_TRUE(testsupport::exited_with(replay.status, 0)) << replay.err;
    EXPECT_NE(replay.out.find("load 6.0 N  peak 22.1 kPa  mean 15.0 kPa"), std::string::npos)
        << replay.out;
}

// A recording made with a calibration (two images: 10 and 30 kPa on cells of 2 cm², then 20 and
// 20 kPa) replays in kPa, N and cm² from its own header; --calibration given wins, the header's
// contact threshold applies, and a file without those lines (as older ones are) replays raw.
TEST(PadviewPipes, ARecordingReplaysInTheUnitItsHeaderCarries) {
    const std::string fixture =
        testsupport::read_file(std::string(MAT_SOURCE_DIR) + "/tests/data/padview/ride_kpa.csv");
    ASSERT_NE(fixture.find("#calibration="), std::string::npos);
    // The fixture without the lines that start with one of drop, and with add before "#layout=".
    auto edited = [&](std::vector<std::string> drop, const std::string &add) {
        std::istringstream in(fixture);
        std::string out;
        for (std::string line; std::getline(in, line);) {
            bool dropped = false;
            for (const std::string &d : drop)
                dropped = dropped || line.rfind(d, 0) == 0;
            if (!dropped) out += line + "\n";
        }
        return out.insert(out.find("#layout="), add);
    };
    testsupport::TempDir dir;
    std::string twice = dir.file("twice.cal");
    ASSERT_TRUE(testsupport::write_file(
        twice, "mat-calibration 1\nunit kPa\npitch_mm 10 20\npoint 0 0\npoint 4000 80\n"));
    struct Case {
        const char *name;
        std::string file;
        std::vector<std::string> args;
        const char *first_image;
        bool raw;
        const char *err;  // a word on standard error, or null
    };
    const std::vector<Case> cases = {
        {"its own calibration",
         fixture,
         {},
         "frame 1  load 8.0 N  peak 30.0 kPa  mean 20.0 kPa  area 4.0 cm2  loaded 2",
         false,
         nullptr},
        {"--calibration wins",
         fixture,
         {"--calibration", twice},
         "frame 1  load 16.0 N  peak 60.0 kPa  mean 40.0 kPa  area 4.0 cm2  loaded 2",
         false,
         nullptr},
        {"its contact threshold",
         edited({"#contact_threshold="}, "#contact_threshold=15\n"),
         {},
         "frame 1  load 6.0 N  peak 30.0 kPa  mean 30.0 kPa  area 2.0 cm2  loaded 1 (>15 kPa)",
         false,
         nullptr},
        {"an older file",
         edited({"#unit=", "#calibration=", "#contact_threshold="}, ""),
         {},
         "frame 1  total 4000  peak 3000  mean 2000.0  loaded 2 (>10)",
         true,
         nullptr},
        {"calibration lines that make none",
         edited({"#calibration=point 0 0"}, ""),
         {},
         "frame 1  total 4000  peak 3000  mean 2000.0",
         true,
         "its values are shown raw"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.file("ride.csv"), csv = dir.file("m.csv");
        ASSERT_TRUE(testsupport::write_file(path, c.file));
        std::vector<std::string> args = {"--no-tty", "--speed",       "0", "--replay",
                                         path,       "--metrics-csv", csv};
        args.insert(args.end(), c.args.begin(), c.args.end());
        PipedRun r = run_piped(args, "");
        ASSERT_TRUE(testsupport::exited_with(r.status, 0)) << r.err;
        EXPECT_NE(r.out.find(c.first_image), std::string::npos) << r.out;
        EXPECT_NE(r.err.find("2 images shown"), std::string::npos) << r.err;
        if (c.err) {
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        }
        EXPECT_EQ(r.out.find("raw values") != std::string::npos, c.raw) << r.out;
        EXPECT_NE(
            testsupport::read_file(csv).find(c.raw ? "\n1,0.000000,raw," : "\n1,0.000000,kPa,"),
            std::string::npos);
    }
}

TEST(PadviewPipes, MetricsAsCsvAndControlBytesKeptFromTheTerminal) {
    testsupport::TempDir dir;
    std::string csv = dir.file("m.csv");
    // A status text with C0 (BEL, ESC), DEL and a C1 CSI (UTF-8 c2 9b), and a real "ü".
    std::string input =
        "# a\x07\x1b[2Jb\x7f\xc2\x9b"
        "31mc \xc3\xbc\n" +
        a_line(frame_with({{at(2, 2), 300}})) +
        a_line(frame_with({{at(20, 12), 40}, {at(21, 12), 80}}));
    PipedRun r = run_piped({"--no-tty", "--metrics-csv", csv}, input);
    ASSERT_TRUE(testsupport::exited_with(r.status, 0)) << r.err;
    EXPECT_NE(r.out.find("status: a??[2Jb???31mc \xc3\xbc"), std::string::npos) << r.out;
    for (const char *bad : {"\x07", "\x1b", "\x7f", "\xc2\x9b"})
        EXPECT_EQ(r.out.find(bad), std::string::npos);
    // One row per image shown; the seconds (when it came) vary and are left out here.
    std::istringstream in(testsupport::read_file(csv));
    std::vector<std::string> rows;
    for (std::string line; std::getline(in, line);) {
        size_t c1 = line.find(','), c2 = line.find(',', c1 + 1);
        rows.push_back(c1 == std::string::npos || c2 == std::string::npos
                           ? line
                           : line.substr(0, c1) + line.substr(c2));
    }
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0],
              "image,unit,total,peak,mean,loaded,area_cm2,cop_row,cop_col,symmetry_pct,"
              "front_pct,left,right,front,rear");
    EXPECT_EQ(rows[1],
              "1,raw,300.000,300.000,300.000,1,,2.000,2.000,200.00,100.00,300.000,0.000,"
              "300.000,0.000");
    EXPECT_EQ(rows[2],
              "2,raw,120.000,80.000,60.000,2,,20.667,12.000,-200.00,0.00,0.000,120.000,"
              "0.000,120.000");
}

TEST(PadviewPipes, AnEmptyRunWritesNoGifAndSaysSo) {
    testsupport::TempDir dir;
    std::string gif = dir.file("run.gif");
    PipedRun r = run_piped({"--no-tty", "--gif", gif}, "");
    ASSERT_TRUE(testsupport::exited_with(r.status, 0)) << r.err;
    EXPECT_NE(r.err.find("no images, so no GIF written"), std::string::npos) << r.err;
    EXPECT_FALSE(testsupport::file_exists(gif));
}

TEST(PadviewPipes, EmptyInputAndAClosedOutputEndCleanly) {
    PipedRun none = run_piped({"--no-tty"}, "");
    EXPECT_TRUE(testsupport::exited_with(none.status, 0)) << none.err;
    EXPECT_NE(none.err.find("0 images shown; no lines skipped"), std::string::npos) << none.err;

    // The reader of the output goes away (like "| head -1"): padview stops at once, status 0.
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    Process::Options o;
    o.argv = {testsupport::bin("padview"), "--no-tty"};
    o.stdout_fd = out[1];
    Process p(o);
    close(out[1]);
    close(out[0]);
    std::string many = plain_input(2000);
    p.write_stdin(many);  // may fail part-way once padview has gone: that is the point
    p.close_stdin();
    auto st = p.wait(20);
    ASSERT_TRUE(st && testsupport::exited_with(*st, 0))
        << testsupport::describe_status(st.value_or(0));
    EXPECT_NE(p.err().find(" shown; "), std::string::npos) << p.err();
}

}  // namespace
