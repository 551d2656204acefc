// portscout: probes the ttyACM devices under /dev, then watches /dev/ for new and removed ones.
#include <dirent.h>
#include <signal.h>
#include <sys/inotify.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "event_walk.h"
#include "probe.h"
#include "probe_sys.h"
#include "texts.h"
#include "vurk.h"

namespace {

// The signals that can end portscout from outside; each restores echo before it takes effect.
const int terminating_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Settings of standard input with echo on, prepared before the handlers go in.
termios restore_ts;

void help() {
    fputs(HELP_1, stderr);
    fputs(HELP_2, stderr);
    fputs(HELP_3, stderr);
    fputs(HELP_4, stderr);
    fputs(HELP_5, stderr);
    fputs(HELP_6, stderr);
    fputs(HELP_7, stderr);
    fputs(HELP_8, stderr);
    fputs(HELP_9, stderr);
    fputs(HELP_10, stderr);
}

int echo_off() {
    termios ts;
    if (tcgetattr(0, &ts) != 0) return -1;
    restore_ts = ts;
    restore_ts.c_lflag |= ECHO;
    ts.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    if (tcsetattr(0, TCSANOW, &ts) != 0) return -1;
    return 0;
}

void echo_on() {
    termios ts;
    if (tcgetattr(0, &ts) != 0) return;
    ts.c_lflag |= ECHO;
    tcsetattr(0, TCSANOW, &ts);
}

// Puts echo back, then lets the signal end the process with its default action, so that the
// exit status still names the signal. Async-signal-safe calls only.
extern "C" void on_terminating_signal(int sig) {
    tcsetattr(0, TCSANOW, &restore_ts);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig);
}

void block_terminating_signals(int how) {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : terminating_signals)
        sigaddset(&set, sig);
    // Cannot fail with a valid 'how' and set.
    sigprocmask(how, &set, nullptr);
}

void install_echo_restore() {
    struct sigaction sa {};
    sa.sa_handler = on_terminating_signal;
    sigemptyset(&sa.sa_mask);
    // One handler at a time: a second signal waits until the first has ended the process.
    for (int sig : terminating_signals)
        sigaddset(&sa.sa_mask, sig);
    // Valid signal numbers and a valid handler: sigaction cannot fail here.
    for (int sig : terminating_signals)
        sigaction(sig, &sa, nullptr);
}

// Creation: probe one second after the event. Removal: report it at once.
class WatchSink final : public EventSink {
  public:
    void created(const char *name) override {
        vurk_dbg_msg(DBG_IN_CREATE, name);
        real_probe_sys().sleep(1);
        check_ttyACM(name);
    }
    void deleted(const char *name) override {
        vurk_dbg_msg(DBG_IN_DELETE, name);
        printf(TXT_REMOVED, name);
        fflush(stdout);
    }
};

}  // namespace

int main(int argc, char **argv) {
    int option;
    int loaded_drivers_only = 0;
    while ((option = getopt(argc, argv, "lv?")) != -1) {
        switch (option) {
            case 'l':
                loaded_drivers_only = 1;
                break;
            case 'v':
                vurk_loglevel = VURK_LOGLEVEL_DBG;
                break;
            default:
                help();
                return 0;
        }
    }

    if (isatty(fileno(stdin))) {
        // No signal may slip in between switching echo off and the handlers that restore it.
        block_terminating_signals(SIG_BLOCK);
        if (echo_off() != 0) {
            const int e = errno;
            block_terminating_signals(SIG_UNBLOCK);
            printf(TXT_E_ECHO, e, strerror(e));
            return 0;
        }
        atexit(echo_on);
        install_echo_restore();
        block_terminating_signals(SIG_UNBLOCK);
    }

    puts(TXT_I_SCAN);
    fflush(stdout);
    DIR *ds_dev = opendir("/dev");
    if (ds_dev == nullptr) {
        puts(TXT_E_OPENDIR);
        return 0;
    }
    int n = 0;
    for (dirent *entry; (entry = readdir(ds_dev)) != nullptr;) {
        if (!is_acm_name(entry->d_name)) continue;
        ++n;
        check_ttyACM(entry->d_name);
    }
    closedir(ds_dev);
    printf(TXT_I_SCANNED, n);
    fflush(stdout);

    if (loaded_drivers_only) {
        puts(TXT_I_NO_WATCH);
        fflush(stdout);
        return 0;
    }

    int inotifyFd = inotify_init();
    if (inotifyFd == -1) {
        puts(TXT_E_INOTIFY_INIT);
        return 1;
    }
    int wd = inotify_add_watch(inotifyFd, "/dev/", IN_CREATE | IN_DELETE);
    if (wd == -1) {
        puts(TXT_E_ADD_WATCH);
        return 1;
    }

    alignas(inotify_event) char buf[BUF_LEN];
    WatchSink sink;
    for (;;) {
        ssize_t numRead = read(inotifyFd, buf, BUF_LEN);
        if (numRead == 0) {
            // Not flushed here: the line goes out with the next probe or removal line.
            puts(TXT_E_READ_ZERO);
            continue;
        }
        if (numRead == -1) {
            const int e = errno;
            printf(TXT_E_READ_INOTIFY, e, strerror(e));
            continue;
        }
        walk_events(buf, static_cast<size_t>(numRead), sink);
    }
}
