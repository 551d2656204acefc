// padstream: reads one mat's binary record stream from a serial device under /dev and prints its
// pressure images and status lines on standard output.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console.h"
#include "device_line.h"
#include "line_intake.h"
#include "options.h"
#include "process_end.h"
#include "read_bin.h"
#include "signals.h"
#include "stdout_stream.h"
#include "texts.h"

namespace {

constexpr size_t DRIVER_PATH_LEN = 120;

void help() {
    fputs(TXT_HELP_USAGE, stderr);
    fputs(TXT_HELP_PURPOSE, stderr);
    fprintf(stderr, TXT_HELP_VERSION, PADSTREAM_VERSION);
    fputc('\n', stderr);
    fputs(TXT_HELP_OPTIONS, stderr);
    fputs(TXT_HELP_BAUD, stderr);
    for (int i = 0; i < N_SPEED; i++) {
        fprintf(stderr, TXT_HELP_SPEED, i == 0 ? "" : TXT_HELP_SPEED_SEP,
                speeds[static_cast<size_t>(i)].name + 1);
    }
    fputs(TXT_HELP_BAUD_END, stderr);
    fputs(TXT_HELP_N, stderr);
    fputs(TXT_HELP_L, stderr);
    fputs(TXT_HELP_B, stderr);
    fputs(TXT_HELP_D, stderr);
    fputs(TXT_HELP_Q, stderr);
    fputc('\n', stderr);
}

// The log, created (emptied) in the working directory. Its descriptor is kept above the standard
// three: with one of them closed, the log must never receive images or commands in its place.
FILE *open_log() {
    int lfd = open(TXT_LOGFILE_NAME, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (lfd < 0) return nullptr;
    if (lfd <= STDERR_FILENO) {
        int moved = fcntl(lfd, F_DUPFD, STDERR_FILENO + 1);
        close(lfd);
        if (moved < 0) return nullptr;
        lfd = moved;
    }
    FILE *fp = fdopen(lfd, "w");
    if (fp == nullptr) close(lfd);
    return fp;
}

[[noreturn]] void fail_errno(int status) {
    int e = errno;
    fprintf(stderr, TXT_ERRNO, e, strerror(e));
    exit(status);
}

}  // namespace

int main(int argc, char **argv) {
    int option;
    while ((option = getopt(argc, argv, "B:nldb?")) != -1) {
        switch (option) {
            case 'B': {
                int i;
                for (i = 0; i < N_SPEED; i++) {
                    if (strcmp(speeds[static_cast<size_t>(i)].name + 1, optarg) == 0) break;
                }
                if (i == N_SPEED) {
                    fprintf(stderr, TXT_UNKNOWN_BAUD, optarg);
                    fputs(TXT_BAUD_HINT, stderr);
                    return 1;
                }
                opt_i_speed = i;
                break;
            }
            case 'n':
                opt_not_null = 1;
                break;
            case 'l':
                opt_logfile = 1;
                break;
            case 'b':
                opt_bintest = 1;
                break;
            case 'd':
                opt_debug = 1;
                break;
            default:  // '?': -?, an unknown letter, or -B without a value
                help();
                return 0;
        }
    }
    if (optind >= argc) {
        fputs(TXT_NO_DRIVER, stderr);
        return 1;
    }
    if (argc - optind > 1) {
        fputs(TXT_TOO_MANY_DRIVERS, stderr);
        return 1;
    }
    opt_driver = argv[optind];

    // A name is looked for in /dev/; a path that already begins with /dev/ (/dev/ttyACM0, a
    // /dev/serial/by-id/ link) is opened as it stands. A path that does not fit is refused
    // rather than cut, so a different device is never opened.
    const char *dir = strncmp(opt_driver, "/dev/", 5) == 0 ? "" : "/dev/";
    char driver_path[DRIVER_PATH_LEN];
    int len = snprintf(driver_path, sizeof driver_path, "%s%s", dir, opt_driver);
    if (len < 0 || static_cast<size_t>(len) >= sizeof driver_path) {
        fputs(TXT_CANT_OPEN_HEAD, stderr);
        fputs(dir, stderr);
        fputs(opt_driver, stderr);
        fputs(TXT_CANT_OPEN_TAIL, stderr);
        errno = ENAMETOOLONG;
        fail_errno(1);
    }
    // O_NOCTTY: no session takes the mat's line as its controlling terminal (an unplug would then
    // kill the session's leader with SIGHUP before anything is written out).
    int fd = open(driver_path, O_RDWR | O_NOCTTY);
    if (fd >= 0 && fd <= STDERR_FILENO) {
        // A standard descriptor was closed and the device took its number. Move the device
        // above them, so that it is never mistaken for standard input (commands) or output.
        int moved = fcntl(fd, F_DUPFD, STDERR_FILENO + 1);
        int e = errno;
        close(fd);
        errno = e;
        fd = moved;
    }
    if (fd < 0 && errno == EBUSY) {
        // Another program holds the line in exclusive mode.
        fprintf(stderr, TXT_IN_USE, driver_path);
        return 1;
    }
    if (fd < 0) {
        int e = errno;
        fprintf(stderr, TXT_CANT_OPEN, driver_path);
        errno = e;
        fail_errno(1);
    }
    // The line is ours alone from here, before any setting changes: the lock stops every program
    // that asks for it (root too), the exclusive mode every further open without privilege.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            fprintf(stderr, TXT_IN_USE, driver_path);
            return 1;
        }
        fail_errno(1);
    }
    if (ioctl(fd, TIOCEXCL) != 0) fail_errno(1);

    // Raw and without echo at once: what the mat sends from now on is neither echoed back to it
    // nor taken as a signal or a line edit.
    termios ts;
    if (tcgetattr(fd, &ts) != 0) fail_errno(1);
    cfsetospeed(&ts, speeds[static_cast<size_t>(opt_i_speed)].constant);
    cfsetispeed(&ts, 0);  // 0: the same speed as the output
    ts.c_cc[VMIN] = 0;
    ts.c_cc[VTIME] = 0;
    ts.c_iflag &= ~static_cast<tcflag_t>(INLCR | IGNCR | ICRNL | IXON | IXOFF);
    ts.c_oflag &= ~static_cast<tcflag_t>(ONLCR | OCRNL);
    ts.c_lflag &= ~static_cast<tcflag_t>(ISIG | ICANON | ECHO | ECHONL | IEXTEN);
    if (tcsetattr(fd, TCSANOW, &ts) != 0) fail_errno(1);
    note_line_path(driver_path);

    FILE *fp_log = nullptr;
    if (opt_logfile) {
        fp_log = open_log();
        if (fp_log == nullptr) {
            fprintf(stderr, TXT_CANT_OPEN, TXT_LOGFILE_NAME);
            return 1;
        }
    }

    struct sigaction sa_tmo {};
    sa_tmo.sa_handler = timeout_handler;
    sigemptyset(&sa_tmo.sa_mask);
    sa_tmo.sa_flags = 0;
    if (sigaction(SIGALRM, &sa_tmo, nullptr) != 0) fail_errno(1);
    struct sigaction sa_inp;
    memset(&sa_inp, 0, sizeof sa_inp);
    sa_inp.sa_handler = sigio_handler;
    if (sigaction(SIGIO, &sa_inp, nullptr) != 0) {
        fputs(TXT_SIGACTION_ERROR, stderr);
        return 1;
    }
    if (!install_terminate_handlers()) fail_errno(1);

    // SIGIO is held back until both descriptors are set: a SIGIO from the line while standard
    // input still blocks would run the line intake on it and block in the handler for ever.
    sigset_t sigio_only, before;
    sigemptyset(&sigio_only);
    sigaddset(&sigio_only, SIGIO);
    if (sigprocmask(SIG_BLOCK, &sigio_only, &before) != 0) fail_errno(1);
    const int stdin_flags = fcntl(STDIN_FILENO, F_GETFL);
    const int inputs[] = {fd, STDIN_FILENO};
    for (int in : inputs) {
        if (fcntl(in, F_SETOWN, getpid()) == -1) {
            fputs(TXT_SETOWN_ERROR, stderr);
            return 1;
        }
        if (fcntl(in, F_SETFL, O_NONBLOCK | O_ASYNC) == -1) {
            fputs(TXT_SETFL_ERROR, stderr);
            return 1;
        }
    }
    // From here every end gives standard input its flags back.
    note_for_end(fd, stdin_flags);
    make_output_signal_safe();
    if (sigprocmask(SIG_SETMASK, &before, nullptr) != 0) fail_errno(1);

    // The tick: once a second for the whole run (signals.h).
    itimerval tick{};
    tick.it_interval.tv_sec = TICK_MS / 1000;
    tick.it_interval.tv_usec = (TICK_MS % 1000) * 1000;
    tick.it_value = tick.it_interval;
    if (setitimer(ITIMER_REAL, &tick, nullptr) != 0) fail_errno(1);

    read_bin(fd, fp_log);

    fputs(TXT_MAIN_END, stderr);
    // The process ends with status 1 whatever closing reports; the log is flushed first.
    end_process(1);
}
