// portscout run as a program, against simulated mats linked into a private /dev.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "files.h"
#include "portscout_harness.h"
#include "private_dev.h"
#include "process.h"
#include "pty.h"

namespace {

using pstest::Mat;
using testsupport::bin;
using testsupport::exited_with;
using testsupport::killed_by;
using testsupport::Process;

const char *const HELP =
    "\nportscout [Optionen]\n\n"
    "Verzeichnis /dev/ auf (neu) geladenen Treiber ttyACM<n> untersuchen und ueberwachen.\n"
    "Bestimmt zusaetzlich die Uebertragungsgeschwindigkeit und gibt das Ergebnis an stdout,\n"
    "\n"
    "Optionen:\n"
    "\t-l Nur bereits geladene Treiber pruefen und dann beenden.\n"
    "\t-v Zusaetzliche (Debug)meldungen an stderr ausgeben.\n"
    "\t-? Hilfe ausgeben und beenden\n"
    "\n"
    "Version: 2.0.0 P1\n";

TEST(PortscoutCommandLine, HelpText) {
    struct Case {
        std::vector<std::string> args;
        std::string complaint;  // the option parser's, before the help text
    } cases[] = {
        {{"-?"}, ""},
        {{"-v", "-?", "-l"}, ""},
        {{"-x"}, bin("portscout") + ": invalid option -- 'x'\n"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> argv{bin("portscout")};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Process p(argv);
        auto st = p.wait(20);
        ASSERT_TRUE(st.has_value());
        EXPECT_TRUE(exited_with(*st, 0)) << testsupport::describe_status(*st);
        EXPECT_EQ(p.out(), "");
        EXPECT_EQ(p.err(), c.complaint + HELP);
    }
}

TEST(PortscoutList, ZeroOneAndTwoMats) {
    for (int mats = 0; mats <= 2; ++mats) {
        PRIVATE_DEV_OR_SKIP(dev);
        std::vector<std::unique_ptr<Mat>> m;
        if (mats >= 1)
            m.push_back(std::make_unique<Mat>(
                "ttyACM0", std::vector<std::string>{"--kind", "A", "--baud", "230400"}));
        if (mats >= 2)
            m.push_back(std::make_unique<Mat>(
                "ttyACM1", std::vector<std::string>{"--kind", "B", "--baud", "230400"}));
        std::vector<std::string> lines;
        for (const auto &name : pstest::acm_entries(dev)) {
            lines.push_back("+ " + name + (name == "ttyACM0" ? " MT_SAT_1" : " MT_STD") +
                            " B230400 B\n");
        }
        ASSERT_EQ(lines.size(), static_cast<size_t>(mats));
        auto p = pstest::run_list();
        EXPECT_EQ(p->out(), pstest::list_output(lines)) << mats << " mats";
        EXPECT_EQ(p->err(), "") << mats << " mats";
    }
}

struct MatCase {
    const char *label;
    std::vector<std::string> args;
    std::string line;  // portscout's report line for the mat as ttyACM0
};

void PrintTo(const MatCase &c, std::ostream *os) {
    *os << c.label;
}

class PortscoutMat : public testing::TestWithParam<MatCase> {};

TEST_P(PortscoutMat, ReportLine) {
    PRIVATE_DEV_OR_SKIP(dev);
    Mat mat("ttyACM0", GetParam().args);
    auto p = pstest::run_list({"-v"});
    EXPECT_EQ(p->out(), pstest::list_output({GetParam().line})) << p->err();
    // Diagnostics never reach standard output.
    EXPECT_NE(p->err().find("Pruefe ttyACM0\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Mats, PortscoutMat,
    testing::Values(
        MatCase{"binary_A_230400",
                {"--kind", "A", "--baud", "230400"},
                "+ ttyACM0 MT_SAT_1 B230400 B\n"},
        MatCase{
            "binary_B_230400", {"--kind", "B", "--baud", "230400"}, "+ ttyACM0 MT_STD B230400 B\n"},
        MatCase{
            "binary_A_57600", {"--kind", "A", "--baud", "57600"}, "+ ttyACM0 MT_SAT_1 B57600 B\n"},
        MatCase{
            "binary_B_57600", {"--kind", "B", "--baud", "57600"}, "+ ttyACM0 MT_STD B57600 B\n"},
        MatCase{"ascii_STD_115200",
                {"--protocol", "ascii", "--no-ident", "--baud", "115200"},
                "+ ttyACM0 MT_STD B115200 A\n"},
        MatCase{"ascii_SAT_115200",
                {"--protocol", "ascii", "--ident", "S", "--baud", "115200"},
                "+ ttyACM0 MT_SAT B115200 A\n"},
        MatCase{"ascii_SAT_1_115200",
                {"--protocol", "ascii", "--ident", "S-1", "--baud", "115200"},
                "+ ttyACM0 MT_SAT_1 B115200 A\n"},
        MatCase{"ascii_unknown_ident",
                {"--protocol", "ascii", "--ident", "S-2", "--baud", "115200"},
                "E: ttyACM0 Mattentyp kann nicht bestimmt werden (S-2).\n"}),
    [](const testing::TestParamInfo<MatCase> &i) { return std::string(i.param.label); });

TEST(PortscoutList, BinaryMatOnALineWithVminZero) {
    // Left so by an earlier reader: reads that find nothing waiting return 0 instead of failing.
    PRIVATE_DEV_OR_SKIP(dev);
    Mat mat("ttyACM0", {"--kind", "B", "--baud", "57600"});
    pstest::leave_vmin_zero("ttyACM0");
    auto p = pstest::run_list();
    EXPECT_EQ(p->out(), pstest::list_output({"+ ttyACM0 MT_STD B57600 B\n"}));
}

TEST(PortscoutList, LineLockedByAReaderIsLeftAlone) {
    // A reader holds its line with an exclusive lock: the probe reports the line in use at once
    // and changes none of its settings.
    PRIVATE_DEV_OR_SKIP(dev);
    Mat mat("ttyACM0", {"--kind", "B", "--baud", "230400"});
    int fd = open("/dev/ttyACM0", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    termios before{};
    ASSERT_EQ(tcgetattr(fd, &before), 0);
    before.c_lflag |= ICANON | ECHO | ISIG;  // cooked: what a probe would change
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &before), 0);
    ASSERT_EQ(tcgetattr(fd, &before), 0);
    auto p = pstest::run_list();
    EXPECT_EQ(p->out(), pstest::list_output({"E: ttyACM0: Leitung wird bereits von einem anderen "
                                             "Programm benutzt.\n"}));
    termios after{};
    ASSERT_EQ(tcgetattr(fd, &after), 0);
    EXPECT_EQ(memcmp(&before, &after, sizeof before), 0);
    close(fd);
}

TEST(PortscoutList, OnlyTtyAcmNamesAreProbed) {
    PRIVATE_DEV_OR_SKIP(dev);
    Mat mat("ttyACM12", {"--kind", "A", "--baud", "230400"});
    for (const char *name : {"ttyACM", "ttyAMA0", "ttyUSB0"})
        ASSERT_TRUE(dev.link(name, mat.slave()));
    std::vector<std::string> lines;
    for (const auto &name : pstest::acm_entries(dev))
        lines.push_back("+ " + name + " MT_SAT_1 B230400 B\n");
    ASSERT_EQ(lines.size(), 2u);
    auto p = pstest::run_list({"-v"});
    EXPECT_EQ(p->out(), pstest::list_output(lines));
    EXPECT_NE(p->err().find("Pruefe ttyACM\n"), std::string::npos);
    EXPECT_NE(p->err().find("Pruefe ttyACM12\n"), std::string::npos);
    EXPECT_EQ(p->err().find("ttyAMA0"), std::string::npos);
    EXPECT_EQ(p->err().find("ttyUSB0"), std::string::npos);
}

// -p: only the named devices, in the order given, one report line each, then the end; nothing
// else in /dev is probed.
TEST(PortscoutNamed, ProbesTheNamedDevicesOnly) {
    PRIVATE_DEV_OR_SKIP(dev);
    Mat a("ttyACM0", {"--kind", "A", "--baud", "230400"});
    Mat b("ttyACM1", {"--kind", "B", "--baud", "230400"});
    Mat unnamed("ttyACM2", {"--kind", "A", "--baud", "230400", "--verbose"});
    Process p(
        {bin("portscout"), "-p", "ttyACM1", "ttyACM9", "ttyACM0", "ttyACM3\x1b[2J", "ttyUSB0"});
    auto st = p.wait(pstest::PROBE_TIMEOUT_S);
    ASSERT_TRUE(st.has_value());
    EXPECT_TRUE(exited_with(*st, 0)) << testsupport::describe_status(*st);
    EXPECT_EQ(p.out(),
              "+ ttyACM1 MT_STD B230400 B\n"
              "E: open(/dev/ttyACM9): errno=2 (No such file or directory)\n"
              "+ ttyACM0 MT_SAT_1 B230400 B\n"
              "E: ttyACM3\\x1b[2J: kein Name eines ttyACM-Treibers.\n"
              "E: ttyUSB0: kein Name eines ttyACM-Treibers.\n");
    EXPECT_EQ(p.err(), "");
    unnamed.proc().pump(0.5);
    EXPECT_EQ(unnamed.proc().err().find("reader on"), std::string::npos) << "ttyACM2 was opened";

    // Without a name: the help text, as for an unknown option.
    Process none({bin("portscout"), "-p"});
    auto none_st = none.wait(20);
    ASSERT_TRUE(none_st.has_value());
    EXPECT_TRUE(exited_with(*none_st, 0));
    EXPECT_EQ(none.out(), "");
    EXPECT_EQ(none.err(), HELP);
}

// Two probes of one device never run at once: the line's lock refuses the second, which leaves
// the line as it is and reports at once.
TEST(PortscoutNamed, SecondProbeOfALineIsRefused) {
    PRIVATE_DEV_OR_SKIP(dev);
    Mat silent("ttyACM0", {"--silent"});
    Process first({bin("portscout"), "-v", "-p", "ttyACM0"});
    // Written once the probe holds the line's lock.
    ASSERT_TRUE(first.wait_err_contains("Geschwindigkeit wird ermittelt.", 20)) << first.err();
    Process second({bin("portscout"), "-p", "ttyACM0"});
    auto st = second.wait(20);
    ASSERT_TRUE(st.has_value());
    EXPECT_TRUE(exited_with(*st, 0));
    EXPECT_EQ(second.out(),
              "E: ttyACM0: Leitung wird bereits von einem anderen Programm benutzt.\n");
    EXPECT_TRUE(first.running());
}

TEST(PortscoutWatch, HotPlugCreateAndRemove) {
    PRIVATE_DEV_OR_SKIP(dev);
    Process ps({bin("portscout"), "-v"});
    const std::string start =
        "I: Pruefe bereits geladene Treiber.\nI: 0 Treiber bereits geladen und geprueft.\n";
    ASSERT_TRUE(ps.wait_out_contains(start, 20)) << ps.err();
    ASSERT_TRUE(pstest::wait_watching(ps, 20)) << ps.err();
    EXPECT_EQ(ps.out(), start);

    {
        Mat mat("ttyACM0", {"--kind", "B", "--baud", "230400"});
        ASSERT_TRUE(dev.link("ttyUSB0", mat.slave()));  // not a name portscout looks at
        ASSERT_TRUE(ps.wait_out_contains("B230400 B\n", pstest::PROBE_TIMEOUT_S)) << ps.err();
        EXPECT_EQ(ps.out(), start + "+ ttyACM0 MT_STD B230400 B\n");
        mat.proc().signal(SIGTERM);  // removes its link: the unplugging
        ASSERT_TRUE(mat.proc().wait(20).has_value());
    }
    ASSERT_TRUE(ps.wait_out_contains("- ttyACM0\n", 20)) << ps.err();
    EXPECT_EQ(ps.out(), start + "+ ttyACM0 MT_STD B230400 B\n- ttyACM0\n");
    ps.pump(0.2);
    const std::string &err = ps.err();
    size_t create = err.find("IN_CREATE ttyACM0\n"), probe = err.find("Pruefe ttyACM0\n"),
           del = err.find("IN_DELETE ttyACM0\n");
    ASSERT_NE(create, std::string::npos) << err;
    ASSERT_NE(probe, std::string::npos) << err;
    ASSERT_NE(del, std::string::npos) << err;
    EXPECT_LT(create, probe);
    EXPECT_LT(probe, del);
    EXPECT_EQ(err.find("ttyUSB0"), std::string::npos);
    EXPECT_TRUE(ps.running());
}

TEST(PortscoutWatch, NamesWithControlCharactersAreNeitherProbedNorReported) {
    // A name with a line feed would otherwise put a forged report line of its own on stdout.
    PRIVATE_DEV_OR_SKIP(dev);
    Mat mat("", {"--kind", "B", "--baud", "230400"});
    ASSERT_TRUE(dev.link("ttyACM1\n+ ttyACM9 MT_STD B230400 B", mat.slave()));
    Process ps({bin("portscout"), "-v"});
    const std::string start =
        "I: Pruefe bereits geladene Treiber.\nI: 0 Treiber bereits geladen und geprueft.\n";
    ASSERT_TRUE(ps.wait_out_contains(start, 20)) << ps.err();
    ASSERT_TRUE(pstest::wait_watching(ps, 20));
    ASSERT_TRUE(dev.link("ttyACM2\x1b[2J", mat.slave()));
    ASSERT_TRUE(dev.link("ttyACM0", mat.slave()));  // comes after the others: a sync point
    ASSERT_TRUE(ps.wait_out_contains("+ ttyACM0 MT_STD B230400 B\n", pstest::PROBE_TIMEOUT_S));
    EXPECT_EQ(ps.out(), start + "+ ttyACM0 MT_STD B230400 B\n");
    const std::string &err = ps.err();
    for (const char *shown :
         {"ttyACM1\\x0a+\\x20ttyACM9\\x20MT_STD\\x20B230400\\x20B", "ttyACM2\\x1b[2J"}) {
        EXPECT_NE(err.find(std::string("Eintrag \"") + shown +
                           "\" uebergangen: Name mit Steuer- oder Leerzeichen.\n"),
                  std::string::npos)
            << shown << "\n"
            << err;
    }
    EXPECT_EQ(err.find("Pruefe ttyACM1"), std::string::npos);
    EXPECT_EQ(err.find("Pruefe ttyACM2"), std::string::npos);
    EXPECT_EQ(err.find('\x1b'), std::string::npos);
}

TEST(PortscoutWatch, SessionLeaderSurvivesAnUnplug) {
    // Run as a supervisor would: own session, no terminal. Probing must not make the mat's line
    // the controlling terminal, or its hang-up would end portscout with SIGHUP.
    PRIVATE_DEV_OR_SKIP(dev);
    auto first = std::make_unique<Mat>("ttyACM0",
                                       std::vector<std::string>{"--kind", "B", "--baud", "230400"});
    Process::Options o;
    o.argv = {bin("portscout")};
    o.new_session = true;
    Process ps(o);
    ASSERT_TRUE(ps.wait_out_contains("+ ttyACM0 MT_STD B230400 B\n", pstest::PROBE_TIMEOUT_S));
    ASSERT_TRUE(pstest::wait_watching(ps, 20));
    first->proc().signal(SIGTERM);  // link removed, line hung up
    ASSERT_TRUE(first->proc().wait(20).has_value());
    ASSERT_TRUE(ps.wait_out_contains("- ttyACM0\n", 20));
    Mat second("ttyACM1", {"--kind", "A", "--baud", "230400"});
    EXPECT_TRUE(ps.wait_out_contains("+ ttyACM1 MT_SAT_1 B230400 B\n", pstest::PROBE_TIMEOUT_S))
        << ps.out() << (ps.running() ? "" : " (portscout has ended)");
}

// Echo on a terminal on standard input.
bool echo_on(const testsupport::Pty &pty) {
    return pty.slave_settings().c_lflag & ECHO;
}

// A pty with echo on, and its slave opened for a child's standard input.
struct Terminal {
    testsupport::Pty pty;
    int slave = -1;
    Terminal() {
        termios ts = pty.slave_settings();
        ts.c_lflag |= ECHO;
        pty.set_slave_settings(ts);
        slave = open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(slave, 0);
    }
    ~Terminal() {
        if (slave >= 0) close(slave);
    }
};

const int TERMINATING[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

class PortscoutEcho : public testing::TestWithParam<int> {};

TEST_P(PortscoutEcho, OffWhileRunningOnAfterTheSignal) {
    PRIVATE_DEV_OR_SKIP(dev);
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);  // SIGQUIT's default action dumps core
    Terminal term;
    Process::Options o;
    o.argv = {bin("portscout")};
    o.stdin_fd = term.slave;
    Process ps(o);
    ASSERT_TRUE(pstest::wait_watching(ps, 20));
    EXPECT_FALSE(echo_on(term.pty));
    // Another program changes the terminal meanwhile: that change must stay.
    termios other = term.pty.slave_settings();
    other.c_lflag &= ~static_cast<tcflag_t>(ECHOCTL);
    other.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
    term.pty.set_slave_settings(other);
    ps.signal(GetParam());
    auto st = ps.wait(20);
    ASSERT_TRUE(st.has_value());
    EXPECT_TRUE(killed_by(*st, GetParam())) << testsupport::describe_status(*st);
    const termios after = term.pty.slave_settings();
    EXPECT_TRUE(after.c_lflag & ECHO);
    EXPECT_FALSE(after.c_lflag & ECHOCTL);
    EXPECT_FALSE(after.c_iflag & ICRNL);
}

INSTANTIATE_TEST_SUITE_P(Signals, PortscoutEcho, testing::ValuesIn(TERMINATING),
                         [](const testing::TestParamInfo<int> &i) {
                             return std::string(sigabbrev_np(i.param));
                         });

// The signal mask line `field` ("SigIgn", "SigCgt") of /proc/<pid>/status.
unsigned long long signal_mask(pid_t pid, const std::string &field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) == 0)
            return std::stoull(line.substr(field.size() + 1), 0, 16);
    }
    ADD_FAILURE() << "no " << field << " for " << pid;
    return 0;
}

class PortscoutIgnoredSignal : public testing::TestWithParam<int> {};

TEST_P(PortscoutIgnoredSignal, StaysIgnored) {
    // As under a shell's trap '' SIG: portscout installs no handler for it, the others it has.
    PRIVATE_DEV_OR_SKIP(dev);
    const int sig = GetParam();
    Terminal term;
    Process::Options o;
    o.argv = {"/bin/sh", "-c",
              std::string("trap '' ") + sigabbrev_np(sig) + "; exec " + bin("portscout")};
    o.stdin_fd = term.slave;
    Process ps(o);
    ASSERT_TRUE(pstest::wait_watching(ps, 20));
    const unsigned long long ignored = signal_mask(ps.pid(), "SigIgn"),
                             caught = signal_mask(ps.pid(), "SigCgt");
    for (int s : TERMINATING) {
        const unsigned long long bit = 1ULL << (s - 1);
        EXPECT_EQ((ignored & bit) != 0, s == sig) << sigabbrev_np(s);
        EXPECT_EQ((caught & bit) != 0, s != sig) << sigabbrev_np(s);
    }
    // The ignored signal does nothing; another one ends portscout with echo on.
    ps.signal(sig);
    const int ender = sig == SIGTERM ? SIGINT : SIGTERM;
    ps.signal(ender);
    auto st = ps.wait(20);
    ASSERT_TRUE(st.has_value());
    EXPECT_TRUE(killed_by(*st, ender)) << testsupport::describe_status(*st);
    EXPECT_TRUE(echo_on(term.pty));
}

INSTANTIATE_TEST_SUITE_P(Signals, PortscoutIgnoredSignal, testing::ValuesIn(TERMINATING),
                         [](const testing::TestParamInfo<int> &i) {
                             return std::string(sigabbrev_np(i.param));
                         });

// Runs argv as a background job: in a session of its own whose controlling terminal is the
// pty's slave, on that terminal as standard input, in a process group that is not the
// terminal's foreground. Returns the job's wait status as its session leader saw it (a stop
// shows as one) and its standard output.
std::pair<int, std::string> run_in_background(const std::vector<std::string> &argv,
                                              const std::string &tty) {
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    int out[2], report[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(report, O_CLOEXEC) != 0) return {-1, ""};
    pid_t leader = fork();
    if (leader == 0) {
        setsid();
        int t = open(tty.c_str(), O_RDWR);  // the session's controlling terminal
        pid_t job = fork();
        if (job == 0) {
            setpgid(0, 0);
            dup2(t, 0);
            dup2(out[1], 1);
            signal(SIGPIPE, SIG_DFL);
            execv(args[0], args.data());
            _exit(127);
        }
        setpgid(job, job);
        int st = -1;
        waitpid(job, &st, WUNTRACED);
        if (WIFSTOPPED(st)) {
            kill(job, SIGKILL);
            waitpid(job, nullptr, 0);
        }
        if (write(report[1], &st, sizeof st) != sizeof st) _exit(1);
        _exit(0);
    }
    close(out[1]);
    close(report[1]);
    std::string text;
    char buf[512];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno != EINTR) break;
        if (n > 0) text.append(buf, static_cast<size_t>(n));
    }
    int st = -1;
    if (read(report[0], &st, sizeof st) != sizeof st) st = -1;
    close(out[0]);
    close(report[0]);
    waitpid(leader, nullptr, 0);
    return {st, text};
}

TEST(PortscoutEchoBackground, RunsWithoutTouchingTheTerminal) {
    // portscout & from a shell: no echo step (it would be stopped by SIGTTOU).
    PRIVATE_DEV_OR_SKIP(dev);
    Terminal term;
    auto [st, out] = run_in_background({bin("portscout"), "-l"}, term.pty.slave_path());
    ASSERT_NE(st, -1);
    EXPECT_TRUE(exited_with(st, 0)) << testsupport::describe_status(st);
    EXPECT_EQ(out, pstest::list_output({}));
    EXPECT_TRUE(echo_on(term.pty));
}

TEST(PortscoutEchoList, OnAfterTheEnd) {
    // echo_on sets ECHO whatever it was before, which shows it ran.
    PRIVATE_DEV_OR_SKIP(dev);
    testsupport::Pty pty;
    termios ts = pty.slave_settings();
    ts.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    pty.set_slave_settings(ts);
    int slave = open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    Process::Options o;
    o.argv = {bin("portscout"), "-l"};
    o.stdin_fd = slave;
    Process ps(o);
    close(slave);
    auto st = ps.wait(20);
    ASSERT_TRUE(st.has_value());
    EXPECT_TRUE(exited_with(*st, 0));
    EXPECT_TRUE(echo_on(pty));
}

// Lines of 448 comma-separated values in padstream's output: its images.
size_t images(const std::string &out) {
    size_t n = 0;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) {
        if (std::count(l.begin(), l.end(), ',') == 447) ++n;
    }
    return n;
}

TEST(PortscoutToPadstream, ProbeLeavesAReadersLineAlone) {
    // As on a board: padstream reads the mat, and a restarted watcher's first scan comes to its
    // line. The probe reports the line in use at once; padstream reads on.
    PRIVATE_DEV_OR_SKIP(dev);
    if (!testsupport::file_exists(bin("padstream"))) GTEST_SKIP() << "padstream not built";
    if (geteuid() != 0) {
        // Without root the reader's exclusive mode makes the probe's open fail as busy, and the
        // probe retries that for about 40 s.
        GTEST_SKIP() << "needs root to open a line in exclusive mode";
    }
    Mat mat("ttyACM0", {"--kind", "A", "--baud", "230400"});
    Process reader({bin("padstream"), "-B", "230400", "ttyACM0"});
    ASSERT_TRUE(reader.wait_out([](const std::string &o) { return images(o) >= 1; }, 30))
        << reader.err();
    auto p = pstest::run_list();
    EXPECT_EQ(p->out(), pstest::list_output({"E: ttyACM0: Leitung wird bereits von einem anderen "
                                             "Programm benutzt.\n"}));
    const size_t before = images(reader.out());
    EXPECT_TRUE(reader.wait_out([&](const std::string &o) { return images(o) >= before + 5; }, 30))
        << reader.err();
    EXPECT_TRUE(reader.write_stdin("quit\n"));
    EXPECT_TRUE(reader.wait(20).has_value());
}

TEST(PortscoutToPadstream, ReportLineBecomesAReaderCommand) {
    PRIVATE_DEV_OR_SKIP(dev);
    if (!testsupport::file_exists(bin("padstream"))) GTEST_SKIP() << "padstream not built";
    Mat mat("ttyACM0", {"--kind", "A", "--baud", "57600"});
    auto p = pstest::run_list();
    // "+ <device> <type> B<speed> B": drop the B of the speed for -B.
    std::istringstream line(p->out().substr(p->out().find("\n+ ") + 1));
    std::string plus, device, type, speed, protocol;
    line >> plus >> device >> type >> speed >> protocol;
    ASSERT_EQ(plus, "+") << p->out();
    ASSERT_EQ(protocol, "B");
    ASSERT_EQ(speed, "B57600");
    Process reader({bin("padstream"), "-B", speed.substr(1), device});
    EXPECT_TRUE(reader.wait_out([](const std::string &o) { return images(o) >= 1; }, 30))
        << reader.err();
    reader.write_stdin("quit\n");
    EXPECT_TRUE(reader.wait(20).has_value());
}

}  // namespace
