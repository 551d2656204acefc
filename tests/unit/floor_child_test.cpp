// The floor's child processes and ptys, run for real with /bin/sh as the child.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "child_process.h"
#include "pseudo_terminal.h"

namespace {

// Everything the descriptor gives until its end (EOF, or EIO from a pty whose slave is closed),
// waiting at most 10 s.
std::string read_to_end(int fd) {
    std::string acc;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) return acc + "<time-out>";
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return acc;
        acc.append(buf, static_cast<size_t>(n));
    }
}

int wait_status(pid_t pid) {
    int st = -1;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return st;
}

int open_fds() {
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    while (d && readdir(d))
        ++n;
    if (d) closedir(d);
    return n;
}

// What the child sees of its start, on its standard output; its standard input echoed back; a
// word on standard error.
const char *const REPORT[] = {"/bin/sh", "-c",
                              "[ \"$(ps -o pgid= $$)\" -eq $$ ] && echo own-group; "
                              "grep -E '^Sig(Blk|Ign)' /proc/self/status | tr '\\t' ' '; "
                              "ls /proc/self/fd | tr '\\n' ' '; echo; "
                              "[ -t 1 ] && echo tty; "
                              "read line; echo \"got $line\"; echo oops >&2",
                              nullptr};

TEST(ChildProcess, StartsCleanOnPipesOrARawPty) {
    // What the child must not inherit: an ignored and a blocked signal, a stray descriptor.
    struct sigaction ign {
    }, old_ign{};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGUSR1, &ign, &old_ign);
    sigset_t usr2, old_mask;
    sigemptyset(&usr2);
    sigaddset(&usr2, SIGUSR2);
    sigprocmask(SIG_BLOCK, &usr2, &old_mask);
    const int stray = open("/dev/null", O_RDONLY);  // not close-on-exec
    ASSERT_GE(stray, 0);

    struct Case {
        bool pty;
        int death_signal;  // 0 takes posix_spawn, a signal fork and exec
    } cases[] = {{false, 0}, {true, 0}, {false, SIGTERM}, {true, SIGTERM}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "pty " << c.pty << " death signal " << c.death_signal);
        mat::ChildOptions opt;
        opt.out_pty = c.pty;
        opt.death_signal = c.death_signal;
        mat::ChildProcess child;
        mat::ChildStart r = mat::start_child(REPORT, opt, child);
        ASSERT_TRUE(r.ok()) << r.step << ": " << strerror(r.error);
        EXPECT_GE(fcntl(child.out, F_GETFD) & FD_CLOEXEC, 1);
        ASSERT_EQ(write(child.in, "hello\n", 6), 6);
        close(child.in);
        child.in = -1;
        std::string out = read_to_end(child.out);
        // No signal ignored but glibc's own two (32 and 33), which its posix_spawn leaves so.
        const size_t ign = out.find("SigIgn: ");
        ASSERT_NE(ign, std::string::npos) << out;
        const unsigned long long ignored = std::stoull(out.substr(ign + 8, 16), nullptr, 16);
        EXPECT_EQ(ignored & ~(3ULL << 31), 0u) << out;
        out.erase(ign, 8 + 16 + 1);
        // ls sees its own descriptor of /proc/self/fd as 3: nothing else beyond the three.
        // Raw: the line feeds come as they were written, no CR added.
        EXPECT_EQ(out, std::string("own-group\n"
                                   "SigBlk: 0000000000000000\n"
                                   "0 1 2 3 \n") +
                           (c.pty ? "tty\n" : "") + "got hello\n");
        EXPECT_EQ(read_to_end(child.err), "oops\n");
        EXPECT_TRUE(WIFEXITED(wait_status(child.pid)));
        mat::close_child_fds(child);
        EXPECT_EQ(child.out, -1);
    }
    close(stray);
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    sigaction(SIGUSR1, &old_ign, nullptr);
}

TEST(ChildProcess, AProgramThatCannotRunFailsTheStart) {
    const int fds_before = open_fds();
    for (int death_signal : {0, SIGTERM}) {
        SCOPED_TRACE(death_signal);
        mat::ChildOptions opt;
        opt.death_signal = death_signal;
        opt.out_pty = true;
        mat::ChildProcess child;
        const char *const missing[] = {"/nonexistent/program", nullptr};
        mat::ChildStart r = mat::start_child(missing, opt, child);
        EXPECT_FALSE(r.ok());
        EXPECT_EQ(r.error, ENOENT);
        EXPECT_EQ(child.pid, -1);
        EXPECT_EQ(child.in, -1);
        // Nothing left behind: no child to reap, no descriptor open.
        EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
        EXPECT_EQ(open_fds(), fds_before);

        // A bare name is a path unless the search is asked for.
        const char *const bare[] = {"sh", "-c", "exit 3", nullptr};
        EXPECT_EQ(mat::start_child(bare, opt, child).error, ENOENT);
        opt.search_path = true;
        ASSERT_TRUE(mat::start_child(bare, opt, child).ok());
        const int st = wait_status(child.pid);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 3);
        mat::close_child_fds(child);
    }
}

TEST(ChildProcess, TheDeathSignalComesWhenTheStartingThreadEnds) {
    mat::ChildProcess child;
    std::thread starter([&] {
        mat::ChildOptions opt;
        opt.death_signal = SIGTERM;
        const char *const sleeper[] = {"/bin/sleep", "60", nullptr};
        ASSERT_TRUE(mat::start_child(sleeper, opt, child).ok());
    });
    starter.join();
    ASSERT_GT(child.pid, 0);
    const int st = wait_status(child.pid);
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM) << st;
    mat::close_child_fds(child);
}

TEST(ChildProcess, WorksFromAParentWithoutStandardStreams) {
    // The child's pipes then get the numbers 0, 1 and 2: moving them into place must not
    // overwrite one another. Run in a forked process that closes its own standard streams.
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(report[0]);
        if (report[1] < 3) _exit(100);
        close(0), close(1), close(2);
        const char *const echo[] = {"/bin/sh", "-c", "read l; echo \"out $l\"; echo err >&2",
                                    nullptr};
        mat::ChildProcess c;
        if (!mat::start_child(echo, {}, c).ok()) _exit(101);
        if (write(c.in, "x\n", 2) != 2) _exit(102);
        close(c.in);
        std::string got = read_to_end(c.out) + "|" + read_to_end(c.err);
        if (write(report[1], got.data(), got.size()) < 0) _exit(103);
        _exit(0);
    }
    close(report[1]);
    EXPECT_EQ(read_to_end(report[0]), "out x\n|err\n");
    close(report[0]);
    const int st = wait_status(pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
}

TEST(Pty, RawMasterAndSlave) {
    char name[128];
    const int m = mat::open_pty_master(O_CLOEXEC | O_NONBLOCK, name, sizeof name);
    ASSERT_GE(m, 0);
    EXPECT_EQ(std::string(name).rfind("/dev/pts/", 0), 0u);
    EXPECT_TRUE(fcntl(m, F_GETFL) & O_NONBLOCK);
    const int s = open(name, O_RDWR | O_NOCTTY);
    ASSERT_GE(s, 0) << "the slave is unlocked";
    ASSERT_TRUE(mat::set_raw(m));  // through the master, onto the slave
    ASSERT_EQ(write(s, "a\nb\x03", 4), 4);
    pollfd p{m, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    char buf[16];
    ssize_t n = read(m, buf, sizeof buf);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "a\nb\x03");
    close(s);
    close(m);

    EXPECT_FALSE(mat::set_raw(-1));
    char tiny[4];  // no room for the slave's name: nothing stays open
    const int fds_before = open_fds();
    EXPECT_LT(mat::open_pty_master(0, tiny, sizeof tiny), 0);
    EXPECT_EQ(open_fds(), fds_before);
}

}  // namespace
