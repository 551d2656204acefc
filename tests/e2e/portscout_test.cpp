// portscout run as a program, against simulated mats linked into a private /dev.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <string>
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
    int fd = open("/dev/ttyACM0", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    termios ts;
    ASSERT_EQ(tcgetattr(fd, &ts), 0);
    ts.c_cc[VMIN] = 0;
    ts.c_cc[VTIME] = 0;
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &ts), 0);
    close(fd);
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
class PortscoutEcho : public testing::TestWithParam<int> {};

bool echo_on(const testsupport::Pty &pty) {
    return pty.slave_settings().c_lflag & ECHO;
}

TEST_P(PortscoutEcho, OffWhileRunningOnAfterTheSignal) {
    PRIVATE_DEV_OR_SKIP(dev);
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);  // SIGQUIT's default action dumps core
    testsupport::Pty pty;
    termios ts = pty.slave_settings();
    ts.c_lflag |= ECHO;
    pty.set_slave_settings(ts);
    int slave = open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    Process::Options o;
    o.argv = {bin("portscout")};
    o.stdin_fd = slave;
    Process ps(o);
    close(slave);
    ASSERT_TRUE(pstest::wait_watching(ps, 20));
    EXPECT_FALSE(echo_on(pty));
    ps.signal(GetParam());
    auto st = ps.wait(20);
    ASSERT_TRUE(st.has_value());
    EXPECT_TRUE(killed_by(*st, GetParam())) << testsupport::describe_status(*st);
    EXPECT_TRUE(echo_on(pty));
}

INSTANTIATE_TEST_SUITE_P(Signals, PortscoutEcho, testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                         [](const testing::TestParamInfo<int> &i) {
                             return std::string(sigabbrev_np(i.param));
                         });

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
    // An image in the A layout: one line of 448 comma-separated values.
    auto image = [](const std::string &out) {
        std::istringstream in(out);
        for (std::string l; std::getline(in, l);) {
            if (std::count(l.begin(), l.end(), ',') == 447) return true;
        }
        return false;
    };
    EXPECT_TRUE(reader.wait_out(image, 30)) << reader.err();
    reader.write_stdin("quit\n");
    EXPECT_TRUE(reader.wait(20).has_value());
}

}  // namespace
