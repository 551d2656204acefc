// The reading shell's pieces in-process: the buffered device byte source and the race-free wait.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "device_input.h"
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
    EXPECT_EQ(device_next_byte(fd, &c), DEVICE_EMPTY);
    // More than one buffer's worth: every byte once, in order, across refills.
    std::string sent;
    for (int i = 0; i < 6000; i++)
        sent += static_cast<char>(i * 7 % 256);
    ASSERT_TRUE(pty.write_all(sent));
    std::string got;
    for (int tries = 0; got.size() < sent.size() && tries < 100000; tries++) {
        int r = device_next_byte(fd, &c);
        ASSERT_NE(r, DEVICE_FAILED);
        if (r == DEVICE_BYTE) {
            got += static_cast<char>(c);
            EXPECT_LE(device_bytes_buffered(), DEVICE_BUF_LEN - 1);
        } else {
            pollfd pfd = {fd, POLLIN, 0};
            if (poll(&pfd, 1, 10000) <= 0) break;  // the rest never came
        }
    }
    EXPECT_EQ(got, sent);
    EXPECT_EQ(device_bytes_buffered(), 0u);
    EXPECT_EQ(device_next_byte(fd, &c), DEVICE_EMPTY);
    close(fd);
    EXPECT_EQ(device_next_byte(fd, &c), DEVICE_FAILED);
    EXPECT_EQ(errno, EBADF);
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
        {"command pending", [] { cmdbuf[0] = 'x'; }},
        {"reading cleared", [] { reading = 0; }},
        {"interacting set", [] { interacting = 1; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reading = 1;
        interacting = 0;
        cmdbuf[0] = 0;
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
    cmdbuf[0] = 0;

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
