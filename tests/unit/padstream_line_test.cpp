// The reading shell's pieces in-process: the buffered device byte source and the race-free wait.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "device_line.h"
#include "pty.h"
#include "signals.h"

namespace {

volatile sig_atomic_t rescued = 0;
void on_rescue(int) {
    rescued = 1;
}

void set_timer(int ms) {
    itimerval t{};
    t.it_value.tv_sec = ms / 1000;
    t.it_value.tv_usec = (ms % 1000) * 1000;
    setitimer(ITIMER_REAL, &t, nullptr);
}

}  // namespace

// One byte from the buffer, or one read into the empty buffer; never waits.
DeviceRead take(int fd, unsigned char *c) {
    if (device_bytes_buffered() != 0)
        return next_byte_or_wait(fd, c) ? DeviceRead::BYTE : DeviceRead::FAILED;
    return device_refill(fd, c);
}

TEST(DeviceInput, HandsOutOneBytePerCallThenReportsEmptyAndFailure) {
    testsupport::Pty pty;
    int fd = open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios ts = pty.slave_settings();
    cfmakeraw(&ts);
    ts.c_cc[VMIN] = 0;
    ts.c_cc[VTIME] = 0;
    pty.set_slave_settings(ts);

    unsigned char c = 0;
    EXPECT_EQ(take(fd, &c), DeviceRead::EMPTY);
    // More than one buffer's worth: every byte once, in order, across refills.
    std::string sent;
    for (int i = 0; i < 6000; i++)
        sent += static_cast<char>(i * 7 % 256);
    ASSERT_TRUE(pty.write_all(sent));
    std::string got;
    for (int tries = 0; got.size() < sent.size() && tries < 100000; tries++) {
        DeviceRead r = take(fd, &c);
        ASSERT_NE(r, DeviceRead::FAILED);
        if (r == DeviceRead::BYTE) {
            got += static_cast<char>(c);
            EXPECT_LE(device_bytes_buffered(), DEVICE_BUF_LEN - 1);
        } else {
            pollfd pfd = {fd, POLLIN, 0};
            if (poll(&pfd, 1, 10000) <= 0) break;  // the rest never came
        }
    }
    EXPECT_EQ(got, sent);
    EXPECT_EQ(device_bytes_buffered(), 0u);
    EXPECT_EQ(take(fd, &c), DeviceRead::EMPTY);

    // Another program set VMIN above 0 under a non-blocking reader: EAGAIN is nothing waiting.
    ASSERT_EQ(fcntl(fd, F_SETFL, O_NONBLOCK), 0);
    ts.c_cc[VMIN] = 1;
    pty.set_slave_settings(ts);
    EXPECT_EQ(take(fd, &c), DeviceRead::EMPTY);
    EXPECT_EQ(errno, EAGAIN);

    close(fd);
    EXPECT_EQ(take(fd, &c), DeviceRead::FAILED);
    EXPECT_EQ(errno, EBADF);
}

// A silent line is not hung up; once the other side has closed, it is.
TEST(DeviceInput, HangUpIsToldApartFromASilentLine) {
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int fd = open(ptsname(master), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(line_hung_up(fd));
    ASSERT_EQ(write(master, "x", 1), 1);
    EXPECT_FALSE(line_hung_up(fd));  // input waiting is no hang-up either
    close(master);
    EXPECT_TRUE(line_hung_up(fd));
    close(fd);
}

// The wait returns at once when anything happened after the mark, and sleeps until a handled
// signal otherwise. A SIGUSR1 ten seconds later rescues a wait that would sleep for ever; the
// case then fails on `rescued`, not on the time it took.
TEST(RaceFreeWait, DoesNotSleepThroughWhatHappenedAfterTheMark) {
    struct sigaction sa {};
    sa.sa_handler = timeout_handler;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGALRM, &sa, nullptr), 0);
    struct sigaction su {};
    su.sa_handler = on_rescue;
    sigemptyset(&su.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &su, nullptr), 0);

    struct Case {
        const char *name;
        void (*after_mark)();
    };
    const Case cases[] = {
        {"signal handled after the mark", [] { raise(SIGALRM); }},
        {"command pending", [] { cmdbuf_len = 1; }},
        {"terminating signal", [] { stop_signal = SIGTERM; }},
        {"reading cleared", [] { reading = 0; }},
        {"interacting set", [] { interacting = 1; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reading = 1;
        interacting = 0;
        cmdbuf_len = 0;
        stop_signal = 0;
        rescued = 0;
        WaitMark mark = note_wait_mark();
        c.after_mark();
        pid_t self = getpid();
        // The rescue: a child sends SIGUSR1 after ten seconds unless killed first.
        pid_t child = fork();
        if (child == 0) {
            sleep(10);
            kill(self, SIGUSR1);
            _exit(0);
        }
        wait_for_signal(mark);
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        EXPECT_EQ(rescued, 0);
    }
    reading = 1;
    interacting = 0;
    cmdbuf_len = 0;
    stop_signal = 0;

    // Nothing happened: the wait sleeps until the next handled signal (the alarm here), and the
    // signal mask is as before afterwards.
    rescued = 0;
    WaitMark mark = note_wait_mark();
    set_timer(50);
    wait_for_signal(mark);
    EXPECT_NE(signal_generation, mark.generation);
    sigset_t now;
    sigprocmask(SIG_SETMASK, nullptr, &now);
    EXPECT_FALSE(sigismember(&now, SIGIO));
    EXPECT_FALSE(sigismember(&now, SIGALRM));
}
