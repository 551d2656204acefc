#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "clock.h"
#include "line_speed.h"
#include "signal_reraise.h"
#include "stop_plan.h"
#include "write_all.h"

namespace {

// --- clock and deadline ---

TEST(Deadline, RemainingMsIsWhatPollTakes) {
    const std::int64_t end = 10'000'000;  // an instant on the clock's scale
    mat::Deadline d = mat::Deadline::at_us(end);
    struct Case {
        std::int64_t now_us;
        int remaining_ms;
        bool expired;
    } cases[] = {
        {end - 5000, 5, false},  // whole milliseconds
        {end - 4001, 5, false},  // rounded up: poll must not wake before the deadline
        {end - 1, 1, false},     // the last microsecond still waits
        {end, 0, true},          // at the deadline: expired
        {end + 7000, 0, true},   // past it
        {0, 10000, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.now_us);
        EXPECT_EQ(d.remaining_ms_at(c.now_us), c.remaining_ms);
        EXPECT_EQ(d.expired_at(c.now_us), c.expired);
    }
    // Far in the future: capped at what poll's int can hold.
    EXPECT_EQ(mat::Deadline::at_us(INT64_MAX / 2).remaining_ms_at(0), INT_MAX);
}

TEST(Deadline, NeverAndRelativeDeadlines) {
    mat::Deadline never = mat::Deadline::never();
    EXPECT_TRUE(never.is_never());
    EXPECT_FALSE(never.expired_at(INT64_MAX - 1));
    EXPECT_EQ(never.remaining_ms(), -1);

    EXPECT_TRUE(mat::Deadline::in_ms(0).expired());
    EXPECT_TRUE(mat::Deadline::in_ms(-5).expired());
    EXPECT_EQ(mat::Deadline::in_ms(-5).remaining_ms(), 0);

    mat::Deadline hour = mat::Deadline::in_ms(3'600'000);
    EXPECT_FALSE(hour.expired());
    EXPECT_GT(hour.remaining_ms(), 3'500'000);
    EXPECT_LE(hour.remaining_ms(), 3'600'000);

    // A huge relative deadline neither overflows into the past nor turns into never.
    mat::Deadline huge = mat::Deadline::in_ms(INT64_MAX);
    EXPECT_FALSE(huge.is_never());
    EXPECT_FALSE(huge.expired());
    EXPECT_EQ(huge.remaining_ms(), INT_MAX);
}

TEST(Clock, MonotonicAndInStep) {
    std::int64_t us0 = mat::now_us();
    std::int64_t ms0 = mat::now_ms();
    timespec pause = {0, 3'000'000};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
    std::int64_t us1 = mat::now_us();
    std::int64_t ms1 = mat::now_ms();
    EXPECT_GE(us1 - us0, 3000);  // a sleep lasts at least as long as asked
    EXPECT_GE(ms1 - ms0, 2);
    EXPECT_LE(ms0, us1 / 1000);
}

// --- write_all ---

struct Pipe {
    int r = -1, w = -1;
    Pipe() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
        r = fds[0];
        w = fds[1];
    }
    ~Pipe() {
        if (r >= 0) close(r);
        if (w >= 0) close(w);
    }
    size_t capacity() const { return static_cast<size_t>(fcntl(w, F_GETPIPE_SZ)); }
    void nonblocking_writes() const { fcntl(w, F_SETFL, fcntl(w, F_GETFL) | O_NONBLOCK); }
    std::string read_all() const {
        std::string got;
        char buf[65536];
        ssize_t n;
        while ((n = read(r, buf, sizeof buf)) > 0)
            got.append(buf, static_cast<size_t>(n));
        return got;
    }
};

std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
    return s;
}

// Many times the pipe's room, to a non-blocking descriptor whose reader is slow: every EAGAIN is
// waited out and every byte arrives once, in order.
TEST(WriteAll, WaitsOutAFullNonBlockingDescriptor) {
    Pipe p;
    p.nonblocking_writes();
    const std::string data = pattern(p.capacity() * 6 + 123);
    std::string got;
    std::thread drain([&] {
        // Nothing is read until the pipe is full, so the writer meets EAGAIN.
        int queued = 0;
        mat::Deadline give_up = mat::Deadline::in_ms(30000);
        while (!give_up.expired() && ioctl(p.r, FIONREAD, &queued) == 0 &&
               static_cast<size_t>(queued) < p.capacity()) {
            timespec pause = {0, 1'000'000};
            nanosleep(&pause, nullptr);
        }
        got = p.read_all();
    });
    mat::WriteResult res =
        mat::write_all(p.w, data.data(), data.size(), mat::Deadline::in_ms(60000));
    close(p.w);
    p.w = -1;
    drain.join();
    EXPECT_TRUE(res.ok()) << std::strerror(res.error);
    EXPECT_EQ(res.written, data.size());
    EXPECT_TRUE(got == data);
}

// Nobody reads: the write fills the pipe and ends at the deadline with EAGAIN and the count.
TEST(WriteAll, EndsAtTheDeadlineWithWhatWentOut) {
    Pipe p;
    p.nonblocking_writes();
    const size_t room = p.capacity();
    const std::string data = pattern(room + 1000);
    struct Case {
        const char *name;
        mat::WriteResult (*write)(int, const std::string &);
    } cases[] = {
        {"deadline",
         [](int fd, const std::string &d) {
             return mat::write_all(fd, d.data(), d.size(), mat::Deadline::in_ms(50));
         }},
        {"stall",
         [](int fd, const std::string &d) {
             return mat::write_all_stall(fd, d.data(), d.size(), 50);
         }},
        {"expired",
         [](int fd, const std::string &d) {
             return mat::write_all(fd, d.data(), d.size(), mat::Deadline::in_ms(0));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        mat::WriteResult res = c.write(p.w, data);
        EXPECT_EQ(res.error, EAGAIN);
        EXPECT_EQ(res.written, room);
        // Empty the pipe for the next case.
        fcntl(p.r, F_SETFL, fcntl(p.r, F_GETFL) | O_NONBLOCK);
        std::string got = p.read_all();
        EXPECT_TRUE(got == data.substr(0, room));
    }
}

TEST(WriteAll, ReportsAFailingWrite) {
    signal(SIGPIPE, SIG_IGN);
    Pipe p;
    close(p.r);
    p.r = -1;
    const char bytes[] = "abc";
    mat::WriteResult res = mat::write_all(p.w, bytes, 3);
    EXPECT_EQ(res.error, EPIPE);
    EXPECT_EQ(res.written, 0u);

    res = mat::write_all(-1, bytes, 3);
    EXPECT_EQ(res.error, EBADF);

    res = mat::write_all(p.w, bytes, 0);  // nothing to write is no failure
    EXPECT_TRUE(res.ok());
}

std::atomic<int> alarms{0};
void count_alarm(int) {
    alarms++;
}

// A blocking write into a full pipe, cut short by signals without SA_RESTART, goes on.
TEST(WriteAll, RetriesAfterSignals) {
    Pipe p;
    const std::string data = pattern(p.capacity() * 3);
    ASSERT_EQ(mat::set_signal_handler(SIGALRM, count_alarm), 0);
    alarms = 0;
    sigset_t only_alarm;
    sigemptyset(&only_alarm);
    sigaddset(&only_alarm, SIGALRM);
    std::string got;
    std::thread drain([&] {
        pthread_sigmask(SIG_BLOCK, &only_alarm, nullptr);  // the writer takes the signals
        mat::Deadline give_up = mat::Deadline::in_ms(30000);
        while (alarms < 3 && !give_up.expired()) {
            timespec pause = {0, 1'000'000};
            nanosleep(&pause, nullptr);
        }
        got = p.read_all();
    });
    itimerval every_5ms = {{0, 5000}, {0, 5000}};
    setitimer(ITIMER_REAL, &every_5ms, nullptr);
    mat::WriteResult res = mat::write_all(p.w, data.data(), data.size());
    itimerval off = {};
    setitimer(ITIMER_REAL, &off, nullptr);
    close(p.w);
    p.w = -1;
    drain.join();
    signal(SIGALRM, SIG_DFL);
    EXPECT_TRUE(res.ok()) << std::strerror(res.error);
    EXPECT_EQ(res.written, data.size());
    EXPECT_TRUE(got == data);
    EXPECT_GE(alarms.load(), 3);
}

// --- signal re-raise ---

int g_report_fd = -1;
void note_and_reraise(int sig) {
    char c = static_cast<char>('0' + sig % 10);
    ssize_t w = write(g_report_fd, &c, 1);
    (void)w;
    errno = 1234;
    mat::raise_default(sig);
    // Only a stop signal comes back here.
    c = errno == 1234 ? 'k' : 'x';
    w = write(g_report_fd, &c, 1);
    (void)w;
}

// A child with note_and_reraise installed for sig, paused and ready once this returns; -1 when it
// could not be started. With own_group it leads a process group of its own whose parent is in
// another group of the session: the kernel discards stop signals in an orphaned group (as under
// CI, started without a terminal).
pid_t child_with_handler(Pipe &p, int sig, bool own_group) {
    pid_t pid = fork();
    if (pid == 0) {
        if (own_group) setpgid(0, 0);
        g_report_fd = p.w;
        mat::set_signal_handler(sig, note_and_reraise, {SIGTERM, SIGINT, SIGHUP});
        ssize_t w = write(p.w, "r", 1);
        (void)w;
        for (;;)
            pause();
    }
    close(p.w);
    p.w = -1;
    char c = 0;
    if (pid < 0 || read(p.r, &c, 1) != 1 || c != 'r') return -1;
    return pid;
}

// The handler runs, then the signal ends the process by its default action: the parent sees the
// signal itself, not an exit status.
TEST(RaiseDefault, EndsTheProcessByTheSignal) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        Pipe p;
        pid_t pid = child_with_handler(p, sig, false);
        ASSERT_GT(pid, 0);
        kill(pid, sig);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_EQ(WIFSIGNALED(status) ? WTERMSIG(status) : -1, sig);
        EXPECT_EQ(p.read_all(), std::string(1, static_cast<char>('0' + sig % 10)));
    }
}

// SIGTSTP stops the process through the default action; once continued, the handler is back in
// place for the next stop and errno is as the handler left it.
TEST(RaiseDefault, StopsAndComesBackWithTheHandlerInPlace) {
    Pipe p;
    pid_t pid = child_with_handler(p, SIGTSTP, true);
    ASSERT_GT(pid, 0);
    const char tstp = static_cast<char>('0' + SIGTSTP % 10);
    char c = 0;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        kill(pid, SIGTSTP);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
        ASSERT_TRUE(WIFSTOPPED(status));
        EXPECT_EQ(WSTOPSIG(status), SIGTSTP);
        ASSERT_EQ(read(p.r, &c, 1), 1);
        EXPECT_EQ(c, tstp);  // the handler ran before the stop
        kill(pid, SIGCONT);
        ASSERT_EQ(read(p.r, &c, 1), 1);
        EXPECT_EQ(c, 'k');  // back in the handler after SIGCONT, errno kept
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
}

// --- line speeds ---

TEST(LineSpeed, TableAgreesWithTheTerminalInterface) {
    for (const mat::LineSpeed &s : mat::LINE_SPEEDS) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(std::string(s.name), std::string("B").append(std::to_string(s.baud)));
        termios ts{};
        ASSERT_EQ(cfsetospeed(&ts, s.constant), 0);
        EXPECT_EQ(cfgetospeed(&ts), s.constant);
        EXPECT_EQ(mat::speed_by_constant(s.constant), &s);
        EXPECT_EQ(mat::speed_by_baud(s.baud), &s);
        EXPECT_EQ(mat::speed_by_name(s.name), &s);
    }
    // Slowest first, each speed once.
    for (size_t i = 1; i < mat::LINE_SPEEDS.size(); ++i)
        EXPECT_LT(mat::LINE_SPEEDS[i - 1].baud, mat::LINE_SPEEDS[i].baud);
}

TEST(LineSpeed, MatSpeedsAndMisses) {
    std::string names;
    for (const mat::LineSpeed &s : mat::mat_speeds())
        names += std::string(s.name) + " ";
    EXPECT_EQ(names, "B19200 B38400 B57600 B115200 B230400 ");
    ASSERT_NE(mat::mat_speed_by_baud(mat::DEFAULT_MAT_BAUD), nullptr);
    EXPECT_EQ(mat::mat_speed_by_baud(mat::DEFAULT_MAT_BAUD)->constant,
              static_cast<speed_t>(B115200));

    EXPECT_EQ(mat::mat_speed_by_baud(9600), nullptr);  // a terminal speed, not a mat's
    EXPECT_NE(mat::speed_by_baud(9600), nullptr);
    EXPECT_EQ(mat::speed_by_baud(0), nullptr);
    EXPECT_EQ(mat::speed_by_baud(460800), nullptr);
    EXPECT_EQ(mat::speed_by_constant(B0), nullptr);
    EXPECT_EQ(mat::speed_by_constant(B460800), nullptr);
    EXPECT_EQ(mat::speed_by_name("19200"), nullptr);
    EXPECT_EQ(mat::speed_by_name("b19200"), nullptr);
    EXPECT_EQ(mat::speed_by_name("B1920"), nullptr);
    EXPECT_EQ(mat::speed_by_name(""), nullptr);
}

// --- stop plan ---

// A stop plan played against a fake clock: each step is a call at a time (ms), the action it
// returns and the deadline (ms, -1 for never) it leaves.
struct PlanStep {
    std::int64_t t_ms;
    char call;  // 'b' begin, 'd' due, 'e' ended
    mat::StopPlan::Action action;
    std::int64_t deadline_ms;
};

void play(mat::StopPlan &plan, std::initializer_list<PlanStep> steps) {
    for (const PlanStep &s : steps) {
        SCOPED_TRACE(testing::Message() << s.call << " at " << s.t_ms << " ms");
        const std::int64_t t = s.t_ms * 1000;
        mat::StopPlan::Action a = mat::StopPlan::Action::NONE;
        if (s.call == 'b') a = plan.begin(t);
        if (s.call == 'd') a = plan.due(t);
        if (s.call == 'e') plan.ended();
        EXPECT_EQ(a, s.action);
        mat::Deadline d = plan.deadline();
        if (s.deadline_ms < 0) {
            EXPECT_TRUE(d.is_never());
        } else {
            EXPECT_FALSE(d.expired_at(s.deadline_ms * 1000 - 1));
            EXPECT_TRUE(d.expired_at(s.deadline_ms * 1000));
        }
    }
}

TEST(StopPlan, QuitThenTermThenKillThenGiveUp) {
    using A = mat::StopPlan::Action;
    mat::StopPlan plan(true, {2000, 3000, 5000});
    play(plan, {
                   {0, 'd', A::NONE, -1},  // nothing before the stop begins
                   {100, 'b', A::QUIT, 2100},
                   {100, 'b', A::NONE, 2100},  // a second begin changes nothing
                   {2099, 'd', A::NONE, 2100},
                   {2100, 'd', A::TERM, 5100},
                   {2100, 'd', A::NONE, 5100},  // each action once
                   // A late turn of the loop: the next wait counts from the action.
                   {6000, 'd', A::KILL, 11000},
                   {10999, 'd', A::NONE, 11000},
                   {11000, 'd', A::GIVE_UP, -1},
                   {99999, 'd', A::NONE, -1},
               });
    EXPECT_TRUE(plan.over());
}

TEST(StopPlan, WithoutQuitItOpensWithTermAndEndsWhenTheChildDoes) {
    using A = mat::StopPlan::Action;
    mat::StopPlan plan(false, {2000, 1000, 0});
    EXPECT_FALSE(plan.begun());
    play(plan, {
                   {0, 'b', A::TERM, 1000},
                   {1000, 'd', A::KILL, 1000},  // no wait after SIGKILL: giving up is due
                   {1000, 'e', A::NONE, -1},    // reaped: nothing more is due
                   {5000, 'd', A::NONE, -1},
               });
    EXPECT_TRUE(plan.begun());
    EXPECT_TRUE(plan.over());

    mat::StopPlan quitting(true);  // ended while waiting for the quit
    play(quitting, {{0, 'b', A::QUIT, 2000}, {10, 'e', A::NONE, -1}, {2000, 'd', A::NONE, -1}});
}

}  // namespace
