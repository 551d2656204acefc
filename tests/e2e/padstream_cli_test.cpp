// padstream's command line, start-up failures and port set-up, run as a program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "eventually.h"
#include "padstream_run.h"

using testsupport::bin;
using testsupport::exited_with;
using testsupport::Process;

namespace {

const std::string HELP =
    "\npadstream [Optionen] <treiber in /dev/>\n\n"
    "Bin\xC3\xA4ren Datenstrom einer Satteldruckmatte vom tty-Treiber lesen.\n"
    "Version 1.0.0\n"
    "\n"
    "Optionen:\n"
    "\t-B <baudrate>\tVorgegebene Baudrate statt 230400\n"
    "\t\t\t(19200, 38400, 57600, 115200, 230400)\n"
    "\t-n Null-Druckbilder unterdruecken.\n"
    "\t-l Logfile anlegen.\n"
    "\t-b Datenstrom als lesbare Hexwerte ausgeben.\n"
    "\t-d Zusaetzliche (Debug)meldungen im Logfile ausgeben.\n"
    "\t-? Hilfe ausgeben und beenden\n"
    "\n";

const std::string BAUD_HINT = "Option -? zum Anzeigen der erlaubten Werte benutzen\n";

struct Result {
    int status;
    std::string out, err;
};

Result run(std::vector<std::string> args) {
    args.insert(args.begin(), bin("padstream"));
    Process p(args);
    auto st = p.wait(20);
    EXPECT_TRUE(st.has_value()) << "padstream did not end";
    return {st.value_or(-1), p.out(), p.err()};
}

}  // namespace

// Every start-up path that ends before a device is read: message, status, nothing on stdout.
TEST(PadstreamCli, MessagesAndStatuses) {
    const std::string long_name(130, 'x');
    struct Case {
        std::vector<std::string> args;
        std::string err;
        int status;
    };
    const Case cases[] = {
        {{}, "Der Treiber muss angegeben werden. (-? fuer Hilfe)\n", 1},
        {{"ttyACM0", "ttyACM1"},
         "Mehr als ein Treiber kann nicht beruecksichtigt werden werden.\n",
         1},
        {{"-?"}, HELP, 0},
        {{"-?", "ttyACM0"}, HELP, 0},
        {{"-?", "-B", "9600"}, HELP, 0},
        {{"-B", "9600", "-?"}, "Unbekannte Baudrate: 9600\n" + BAUD_HINT, 1},
        {{"-B", "B57600", "null"}, "Unbekannte Baudrate: B57600\n" + BAUD_HINT, 1},
        {{"-B", "57600x", "null"}, "Unbekannte Baudrate: 57600x\n" + BAUD_HINT, 1},
        {{"-B", "", "null"}, "Unbekannte Baudrate: \n" + BAUD_HINT, 1},
        // A path that begins with /dev/ is opened as given, and named so.
        {{"/dev/mat-none"},
         "Kann /dev/mat-none nicht \xC3\xB6"
         "ffnen.\nerrno=2 (No such file or directory)\n",
         1},
        {{"/dev/null"}, "errno=25 (Inappropriate ioctl for device)\n", 1},
        {{"/dev/" + std::string(115, 'y')},
         "Kann /dev/" + std::string(115, 'y') +
             " nicht \xC3\xB6"
             "ffnen.\nerrno=36 (File name too long)\n",
         1},
        // Any other path is still a name under /dev/.
        {{"/tmp/x"},
         "Kann /dev//tmp/x nicht \xC3\xB6"
         "ffnen.\nerrno=2 (No such file or directory)\n",
         1},
        // A path too long for the path buffer is refused whole, never cut and opened.
        // "/dev/" and 114 characters fill the 119 the path may have; one more does not fit.
        {{std::string(114, 'y')},
         "Kann /dev/" + std::string(114, 'y') +
             " nicht \xC3\xB6"
             "ffnen.\nerrno=2 (No such file or directory)\n",
         1},
        {{std::string(115, 'y')},
         "Kann /dev/" + std::string(115, 'y') +
             " nicht \xC3\xB6"
             "ffnen.\nerrno=36 (File name too long)\n",
         1},
        {{long_name},
         "Kann /dev/" + long_name +
             " nicht \xC3\xB6"
             "ffnen.\nerrno=36 (File name too long)\n",
         1},
        // Not a terminal: tcgetattr fails.
        {{"null"}, "errno=25 (Inappropriate ioctl for device)\n", 1},
        {{"-B", "230400", "-n", "-b", "-d", "null"},
         "errno=25 (Inappropriate ioctl for device)\n",
         1},
    };
    for (const Case &c : cases) {
        std::string name;
        for (const auto &a : c.args)
            name += "[" + a + "]";
        SCOPED_TRACE(name);
        Result r = run(c.args);
        EXPECT_TRUE(exited_with(r.status, c.status)) << testsupport::describe_status(r.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

// The option parser complains itself, then the help text follows with status 0.
TEST(PadstreamCli, ParserComplaintThenHelp) {
    for (std::vector<std::string> args :
         {std::vector<std::string>{"-x", "ttyACM0"}, std::vector<std::string>{"ttyACM0", "-B"}}) {
        Result r = run(args);
        EXPECT_TRUE(exited_with(r.status, 0));
        ASSERT_GT(r.err.size(), HELP.size());
        EXPECT_EQ(r.err.substr(r.err.size() - HELP.size()), HELP);
        EXPECT_NE(r.err.find("padstream"), std::string::npos) << r.err;
    }
}

// The port set-up clears exactly the named flags, sets the speed and VMIN/VTIME 0, and leaves
// everything else as the device had it.
TEST(PadstreamCli, PortSetUpTouchesOnlyWhatItMust) {
    struct Case {
        std::vector<std::string> args;
        speed_t speed;
    };
    const Case cases[] = {
        {{}, B115200},
        {{"-B", "57600"}, B57600},
        {{"-B", "57600", "-B", "230400"}, B230400},
        {{"-B", "19200", "-n"}, B19200},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.size());
        padtest::PadstreamRun r;
        termios ts = r.dev.slave_settings();
        ts.c_iflag |= IGNBRK | BRKINT | IGNPAR | INPCK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                      IXANY | IXOFF | IMAXBEL | IUTF8;
        ts.c_oflag |= OPOST | ONLCR | OCRNL | ONOCR | ONLRET;
        ts.c_lflag |=
            ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHONL | NOFLSH | ECHOCTL | ECHOKE | IEXTEN;
        ts.c_cflag |= CSTOPB | PARENB | CLOCAL;
        ts.c_cc[VMIN] = 5;
        ts.c_cc[VTIME] = 7;
        ts.c_cc[VINTR] = 1;
        cfsetospeed(&ts, B9600);
        cfsetispeed(&ts, B9600);
        r.dev.set_slave_settings(ts);
        const termios before = r.dev.slave_settings();
        ASSERT_EQ(cfgetospeed(&before), static_cast<speed_t>(B9600));

        r.start(c.args);
        ASSERT_TRUE(r.wait_ready());
        termios after = r.dev.slave_settings();
        r.proc->signal(SIGTERM);

        EXPECT_EQ(cfgetospeed(&after), c.speed);
        EXPECT_EQ(after.c_cc[VMIN], 0);
        EXPECT_EQ(after.c_cc[VTIME], 0);
        EXPECT_EQ(after.c_cc[VINTR], 1);
        EXPECT_EQ(after.c_iflag,
                  before.c_iflag & ~static_cast<tcflag_t>(INLCR | IGNCR | ICRNL | IXON | IXOFF));
        EXPECT_EQ(after.c_oflag, before.c_oflag & ~static_cast<tcflag_t>(ONLCR | OCRNL));
        EXPECT_NE(after.c_oflag & OPOST, 0u);
        EXPECT_EQ(after.c_lflag,
                  before.c_lflag & ~static_cast<tcflag_t>(ISIG | ICANON | ECHO | ECHONL | IEXTEN));
        const tcflag_t speed_bits = CBAUD | CBAUDEX | CIBAUD;
        EXPECT_EQ(after.c_cflag & ~speed_bits, before.c_cflag & ~speed_bits);
    }
}

// F_SETFL replaces the status flags of the device and of stdin with O_NONBLOCK|O_ASYNC.
TEST(PadstreamCli, DeviceAndStdinBecomeNonBlockingAndSignalDriven) {
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    ASSERT_EQ(fcntl(p[0], F_SETFL, O_APPEND), 0);  // a flag that F_SETFL must drop
    padtest::PadstreamRun r;
    testsupport::Process::Options o;
    o.argv = {bin("padstream"), r.dev.slave_name()};
    o.stdin_fd = p[0];
    Process proc(o);
    close(p[0]);
    long dev_flags = -1, in_flags = -1;
    testsupport::eventually([&] {
        in_flags = padtest::fd_flags(proc.pid(), 0);
        return in_flags > 0 && (in_flags & O_ASYNC);
    });
    int dev_fd = padtest::fd_of(proc.pid(), r.dev.slave_path());
    ASSERT_GE(dev_fd, 0);
    dev_flags = padtest::fd_flags(proc.pid(), dev_fd);
    proc.signal(SIGTERM);
    close(p[1]);
    const long ignore = 0100000 | O_CLOEXEC;  // the kernel's O_LARGEFILE
    EXPECT_EQ(dev_flags & ~ignore, O_RDWR | O_NONBLOCK | O_ASYNC);
    EXPECT_EQ(in_flags & ~ignore, O_RDONLY | O_NONBLOCK | O_ASYNC);
}

TEST(PadstreamCli, FailuresAfterTheDeviceIsOpen) {
    // A closed stdin: the device does not take descriptor 0, so F_SETOWN on standard input fails,
    // after the device was made signal-driven.
    {
        padtest::PadstreamRun r;
        Process::Options o;
        o.argv = {bin("padstream"), r.dev.slave_name()};
        o.stdin_fd = -2;
        Process p(o);
        auto st = p.wait(20);
        ASSERT_TRUE(st.has_value());
        EXPECT_TRUE(exited_with(*st, 1));
        EXPECT_EQ(p.err(), "[ERROR]: fcntl F_SETOWN error\n");
    }
    // The log cannot be created (a folder stands in its place): message, status 1, and the port
    // has been set up by then.
    {
        padtest::PadstreamRun r;
        ASSERT_EQ(mkdir(r.dir.file("padstream.log").c_str(), 0755), 0);
        r.start({"-l"}, false);
        auto st = r.proc->wait(20);
        ASSERT_TRUE(st.has_value());
        EXPECT_TRUE(exited_with(*st, 1));
        EXPECT_EQ(r.proc->err(),
                  "Kann padstream.log nicht \xC3\xB6"
                  "ffnen.\n");
        EXPECT_EQ(r.dev.slave_settings().c_cc[VMIN], 0);
        EXPECT_EQ(r.dev.slave_settings().c_lflag & ICANON, 0u);
    }
}
