// matd as a service: what it tells the service manager (NOTIFY_SOCKET played by the test), the
// log's file reopened by SIGHUP, and no child outliving matd however it ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>

#include "eventually.h"
#include "matd_harness.h"
#include "portscout_harness.h"
#include "private_dev.h"

namespace {

using matdtest::Matd;
using matdtest::streaming;
using testsupport::TempDir;

constexpr double PLUG_TIMEOUT_S = 90;

// The service manager's end of NOTIFY_SOCKET: a datagram socket in a temporary folder.
class NotifySocket {
  public:
    explicit NotifySocket(const std::string &path) : path_(path) {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a), 0) << strerror(errno);
    }
    ~NotifySocket() { close(fd_); }
    // The next message, or "" after timeout_s.
    std::string next(double timeout_s) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(timeout_s * 1000)) != 1) return "";
        char buf[4096];
        ssize_t n = recv(fd_, buf, sizeof buf, 0);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
    }
    // Messages until one contains needle; that one, or "" after timeout_s.
    std::string next_with(const std::string &needle, double timeout_s) {
        for (int i = 0; i < 1000; ++i) {
            std::string m = next(timeout_s);
            if (m.empty() || m.find(needle) != std::string::npos) return m;
        }
        return "";
    }
    const std::string &path() const { return path_; }

  private:
    std::string path_;
    int fd_ = -1;
};

// A process that has ended (gone, or a zombie nobody reaps yet).
bool ended(pid_t pid) {
    if (kill(pid, 0) != 0) return errno == ESRCH;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t paren = s.rfind(')');
    return paren != std::string::npos && paren + 2 < s.size() && s[paren + 2] == 'Z';
}

int portscout_pid(const std::string &log) {
    size_t at = log.rfind("portscout started (pid ");
    return at == std::string::npos ? -1 : std::stoi(log.substr(at + 23));
}

TEST(MatdService, ReadyOnlyOnceListeningThenWatchdogAndStopping) {
    TempDir tmp;
    NotifySocket ns(tmp.file("notify"));
    Matd matd({}, {"NOTIFY_SOCKET=" + ns.path(), "WATCHDOG_USEC=600000"});
    std::string ready = ns.next_with("READY=1", 20);
    ASSERT_NE(ready, "") << matd.log();
    // By the time READY comes, matd listens and portscout runs.
    std::string log = matd.log();
    EXPECT_NE(log.find("listening on 127.0.0.1 port"), std::string::npos) << log;
    EXPECT_GT(portscout_pid(log), 0) << log;
    EXPECT_NE(ready.find("STATUS=0 mats known, 0 streaming"), std::string::npos) << ready;
    // The watchdog is fed from the loop, well within its 0.6 s, again and again.
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(ns.next_with("WATCHDOG=1", 5), "") << "keep-alive " << i;
    matd.proc().signal(SIGTERM);
    EXPECT_NE(ns.next_with("STOPPING=1", 10), "");
    auto st = matd.proc().wait(30);
    ASSERT_TRUE(st.has_value());
    EXPECT_TRUE(testsupport::exited_with(*st, 0)) << testsupport::describe_status(*st);
}

// Standard error as the journal's stream (JOURNAL_STREAM names its device and inode): each line
// carries its syslog priority for the journal; a child's own end is a warning, a stop is not.
TEST(MatdService, JournalLinesCarryTheirPriority) {
    TempDir tmp;
    const std::string log = tmp.file("journal");
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    struct stat st {};
    ASSERT_EQ(fstat(fd, &st), 0);
    testsupport::Process::Options o;
    o.argv = {testsupport::bin("matd"), "--listen", "127.0.0.1:0", "--state-dir",
              tmp.file("state")};
    o.env = {"JOURNAL_STREAM=" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)};
    o.stderr_fd = fd;
    testsupport::Process p(o);
    close(fd);
    auto has = [&](const std::string &needle) {
        return testsupport::read_file(log).find(needle) != std::string::npos;
    };
    ASSERT_TRUE(
        testsupport::eventually([&] { return has("<6>matd: portscout started (pid "); }, 20))
        << testsupport::read_file(log);
    EXPECT_TRUE(has("<6>matd: listening on 127.0.0.1 port "));
    const int ps = portscout_pid(testsupport::read_file(log));
    ASSERT_GT(ps, 0);
    ASSERT_EQ(kill(ps, SIGKILL), 0);
    EXPECT_TRUE(
        testsupport::eventually([&] { return has("<4>matd: portscout killed by signal 9\n"); }, 20))
        << testsupport::read_file(log);
    p.signal(SIGTERM);
    ASSERT_TRUE(p.wait(30).has_value());
    EXPECT_TRUE(has("<6>matd: all children ended\n")) << testsupport::read_file(log);
}

// What would only show later (404s, a log nobody sees) refuses the start.
TEST(MatdService, StartRefusals) {
    TempDir tmp;
    ASSERT_TRUE(testsupport::write_file(tmp.file("plain"), "x"));
    struct Case {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"--web-dir", "/nonexistent"},
         "matd: --web-dir /nonexistent: No such file or directory\n"},
        {{"--web-dir", tmp.file("plain")},
         "matd: --web-dir " + tmp.file("plain") + ": not a folder\n"},
        {{"--log-file", "/nonexistent/matd.log"},
         "matd: cannot open the log file /nonexistent/matd.log: No such file or directory\n"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> argv{testsupport::bin("matd"), "--listen", "127.0.0.1:0",
                                      "--state-dir", tmp.file("state")};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        testsupport::Process p(argv);
        auto st = p.wait(20);
        ASSERT_TRUE(st.has_value());
        EXPECT_TRUE(testsupport::exited_with(*st, 1)) << testsupport::describe_status(*st);
        EXPECT_EQ(p.err(), c.says);
    }
}

// logrotate's way: the file renamed, then SIGHUP; matd writes on in a new file by the old name.
TEST(MatdService, HangupReopensTheLogFile) {
    TempDir tmp;
    const std::string log = tmp.file("matd.log");
    testsupport::Process p({testsupport::bin("matd"), "--listen", "127.0.0.1:0", "--state-dir",
                            tmp.file("state"), "--log-file", log});
    auto has = [](const std::string &path, const std::string &needle) {
        return testsupport::read_file(path).find(needle) != std::string::npos;
    };
    ASSERT_TRUE(testsupport::eventually([&] { return has(log, "listening on"); }, 20))
        << p.err() << testsupport::read_file(log);
    EXPECT_EQ(p.err(), "");
    ASSERT_EQ(rename(log.c_str(), (log + ".1").c_str()), 0);
    p.signal(SIGHUP);
    ASSERT_TRUE(testsupport::eventually([&] { return has(log, "SIGHUP: the log reopened"); }, 20));
    EXPECT_FALSE(has(log + ".1", "SIGHUP"));
    EXPECT_TRUE(p.running());
    p.signal(SIGTERM);
    auto st = p.wait(30);
    ASSERT_TRUE(st.has_value());
    EXPECT_TRUE(testsupport::exited_with(*st, 0)) << testsupport::describe_status(*st);
    EXPECT_TRUE(has(log, "all children ended"));
}

// A portscout that does not end at SIGTERM (here one that ignores it, with a child of its own)
// gets SIGKILL with its process group, and matd ends cleanly.
TEST(MatdService, PortscoutDeafToSigtermIsKilledWithItsGroup) {
    TempDir tmp;
    const std::string deaf = tmp.file("portscout"), pid_file = tmp.file("sleeper");
    ASSERT_TRUE(testsupport::write_file(
        deaf, "#!/bin/sh\ntrap '' TERM\nsleep 300 &\necho $! > " + pid_file + "\nwait\nwait\n"));
    ASSERT_EQ(chmod(deaf.c_str(), 0755), 0);
    Matd matd({"--portscout", deaf});
    ASSERT_TRUE(testsupport::eventually(
        [&] {
            return testsupport::read_file(pid_file).find('\n') != std::string::npos &&
                   portscout_pid(matd.log()) > 0;
        },
        20))
        << matd.log();
    const int ps = portscout_pid(matd.log());
    const int sleeper = std::stoi(testsupport::read_file(pid_file));
    ASSERT_GT(ps, 0);
    matd.proc().signal(SIGTERM);
    auto st = matd.proc().wait(30);
    ASSERT_TRUE(st.has_value());
    EXPECT_TRUE(testsupport::exited_with(*st, 0)) << testsupport::describe_status(*st);
    std::string log = matd.log();
    EXPECT_NE(log.find("portscout did not end after SIGTERM: SIGKILL"), std::string::npos) << log;
    EXPECT_NE(log.find("portscout stopped by signal 9"), std::string::npos) << log;
    EXPECT_TRUE(testsupport::eventually([&] { return ended(ps) && ended(sleeper); }, 10));
}

// SIGHUP leaves matd and the same children running; SIGKILL of matd ends every child with it.
TEST(MatdService, HangupKeepsChildrenAndKillLeavesNone) {
    PRIVATE_DEV_OR_SKIP(dev);
    TempDir tmp;
    Matd matd;
    pstest::Mat m0("ttyACM0", {"--baud", "230400"});
    ASSERT_TRUE(streaming(matd.wait_mat("ttyACM0", streaming, PLUG_TIMEOUT_S))) << matd.log();
    const int pad = matd.padstream_pid("ttyACM0"), ps = portscout_pid(matd.log());
    ASSERT_GT(pad, 0);
    ASSERT_GT(ps, 0);

    matd.proc().signal(SIGHUP);
    ASSERT_TRUE(matd.wait_log("SIGHUP: the log reopened", 20)) << matd.log();
    auto after = matd.wait_mat("ttyACM0", streaming, 5);
    EXPECT_TRUE(streaming(after)) << after.dump();
    EXPECT_TRUE(matd.proc().running());
    EXPECT_EQ(matd.padstream_pid("ttyACM0"), pad);
    EXPECT_EQ(portscout_pid(matd.log()), ps);
    EXPECT_FALSE(ended(pad));
    EXPECT_FALSE(ended(ps));

    matd.proc().signal(SIGKILL);
    ASSERT_TRUE(matd.proc().wait(10).has_value());
    EXPECT_TRUE(testsupport::eventually([&] { return ended(pad) && ended(ps); }, 10))
        << "a child outlived matd";
}

}  // namespace
