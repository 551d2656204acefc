// padstream: reads one mat's binary record stream from a serial device under /dev and prints its
// pressure images and status lines on standard output.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console.h"
#include "options.h"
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
        fprintf(stderr, TXT_HELP_SPEED, i == 0 ? "" : TXT_HELP_SPEED_SEP, speed_names[i] + 1);
    }
    fputs(TXT_HELP_BAUD_END, stderr);
    fputs(TXT_HELP_N, stderr);
    fputs(TXT_HELP_L, stderr);
    fputs(TXT_HELP_B, stderr);
    fputs(TXT_HELP_D, stderr);
    fputs(TXT_HELP_Q, stderr);
    fputc('\n', stderr);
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
                    if (strcmp(speed_names[i] + 1, optarg) == 0) break;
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

    // A path that does not fit is refused rather than cut, so a different device is never opened.
    char driver_path[DRIVER_PATH_LEN];
    int len = snprintf(driver_path, sizeof driver_path, "/dev/%s", opt_driver);
    if (len < 0 || static_cast<size_t>(len) >= sizeof driver_path) {
        fputs(TXT_CANT_OPEN_HEAD "/dev/", stderr);
        fputs(opt_driver, stderr);
        fputs(TXT_CANT_OPEN_TAIL, stderr);
        errno = ENAMETOOLONG;
        fail_errno(1);
    }
    int fd = open(driver_path, O_RDWR);
    if (fd >= 0 && fd <= STDERR_FILENO) {
        // A standard descriptor was closed and the device took its number. Move the device
        // above them, so that it is never mistaken for standard input (commands) or output.
        int moved = fcntl(fd, F_DUPFD, STDERR_FILENO + 1);
        int e = errno;
        close(fd);
        errno = e;
        fd = moved;
    }
    if (fd < 0) {
        int e = errno;
        fprintf(stderr, TXT_CANT_OPEN, driver_path);
        errno = e;
        fail_errno(1);
    }

    termios ts;
    if (tcgetattr(fd, &ts) != 0) fail_errno(1);
    cfsetospeed(&ts, speeds[opt_i_speed]);
    cfsetispeed(&ts, 0);  // 0: the same speed as the output
    ts.c_cc[VMIN] = 0;
    ts.c_cc[VTIME] = 0;
    ts.c_iflag &= ~static_cast<tcflag_t>(INLCR | IGNCR | ICRNL | IXON | IXOFF);
    ts.c_oflag &= ~static_cast<tcflag_t>(ONLCR | OCRNL);
    ts.c_lflag &= ~static_cast<tcflag_t>(ISIG | ICANON | ECHO | ECHONL | IEXTEN);
    if (tcsetattr(fd, TCSANOW, &ts) != 0) fail_errno(1);

    FILE *fp_log = nullptr;
    if (opt_logfile) {
        fp_log = fopen(TXT_LOGFILE_NAME, "w");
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

    alarm(2);
    make_stdout_signal_safe();
    read_bin(fd, fp_log);

    fputs(TXT_MAIN_END, stderr);
    // The process ends with status 1 whatever these report; the log was flushed by fclose if it
    // could be.
    close(fd);
    if (fp_log != nullptr) fclose(fp_log);
    return 1;
}
