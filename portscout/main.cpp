// portscout: probes the ttyACM devices under /dev, then watches /dev/ for new and removed ones.
#include <dirent.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "event_walk.h"
#include "probe.h"
#include "probe_sys.h"
#include "scan_memory.h"
#include "signal_reraise.h"
#include "texts.h"
#include "vurk.h"

namespace {

// The signals that can end portscout from outside, or (SIGPIPE) when its reader has gone; each
// switches echo on again before it takes effect.
constexpr std::initializer_list<int> terminating_signals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT,
                                                            SIGPIPE};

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

// Whether portscout may change the settings of the terminal on standard input: not from the
// background of a job-controlling shell (that would stop it with SIGTTOU, and the terminal's
// settings are then the foreground job's). A terminal that is not portscout's controlling
// terminal knows no foreground. Async-signal-safe.
bool in_foreground() {
    const pid_t fg = tcgetpgrp(0);
    return fg < 0 || fg == getpgrp();
}

int echo_off() {
    termios ts;
    if (tcgetattr(0, &ts) != 0) return -1;
    ts.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    if (tcsetattr(0, TCSANOW, &ts) != 0) return -1;
    return 0;
}

// Sets ECHO and nothing else, so that what other programs changed meanwhile stays.
// Async-signal-safe, so the signal handlers call it too.
void echo_on() {
    if (!in_foreground()) return;
    termios ts;
    if (tcgetattr(0, &ts) != 0) return;
    ts.c_lflag |= ECHO;
    tcsetattr(0, TCSANOW, &ts);
}

// Echo on, then the signal's own default action, so that the exit status still names it.
extern "C" void on_terminating_signal(int sig) {
    echo_on();
    mat::raise_default(sig);
}

void block_terminating_signals(int how) {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : terminating_signals)
        sigaddset(&set, sig);
    // Cannot fail with a valid 'how' and set.
    sigprocmask(how, &set, nullptr);
}

// A handler for each terminating signal, except those ignored at start: what the parent set to
// be ignored (a shell's trap '' INT, say) stays ignored.
void install_echo_restore() {
    for (int sig : terminating_signals) {
        struct sigaction old {};
        // Valid signal numbers and a valid handler: sigaction cannot fail here.
        sigaction(sig, nullptr, &old);
        if (old.sa_handler == SIG_IGN) continue;
        // One handler at a time: a second signal waits until the first has ended the process.
        mat::set_signal_handler(sig, on_terminating_signal, terminating_signals);
    }
}

// The identity of /dev/<name> now; false when there is no such entry.
bool entry_id(const char *name, EntryId &id) {
    char path[sizeof "/dev/" + NAME_MAX];
    snprintf(path, sizeof path, "/dev/%s", name);
    struct stat st;
    if (lstat(path, &st) != 0) return false;
    id = {st.st_ino, st.st_rdev};
    return true;
}

void refuse(const char *name) {
    char shown[ESCAPED_NAME_LEN];
    escape_name(name, shown, sizeof shown);
    vurk_dbg_msg(DBG_REFUSED, shown);
}

// Creation: probe one second after the event. Removal: report it at once. Events that the first
// scan covered are passed over.
class WatchSink final : public EventSink {
  public:
    explicit WatchSink(ScanMemory &scanned) : scanned_(scanned) {}
    void created(const char *name) override {
        vurk_dbg_msg(DBG_IN_CREATE, name);
        if (covered(name)) return;
        real_probe_sys().sleep(1);
        check_ttyACM(name);
    }
    void deleted(const char *name) override {
        vurk_dbg_msg(DBG_IN_DELETE, name);
        if (covered(name)) return;
        printf(TXT_REMOVED, name);
        fflush(stdout);
    }
    void refused(const char *name) override { refuse(name); }

  private:
    bool covered(const char *name) {
        EntryId id{};
        const bool present = entry_id(name, id);
        if (!scanned_.covered(name, present, id)) return false;
        vurk_dbg_msg(DBG_COVERED, name);
        return true;
    }
    ScanMemory &scanned_;
};

// -p: each named device probed in turn, one report line each, as the scan writes them; a name
// that is no usable ttyACM name gets its error line instead of a probe. No scan, no watch.
int probe_named(int n, char **names) {
    if (n == 0) {
        help();
        return 0;
    }
    for (int i = 0; i < n; ++i) {
        if (is_acm_name(names[i]) && is_usable_name(names[i])) {
            check_ttyACM(names[i]);
            continue;
        }
        char shown[ESCAPED_NAME_LEN];
        escape_name(names[i], shown, sizeof shown);
        printf(TXT_E_NOT_ACM, shown);
        fflush(stdout);
    }
    return 0;
}

// The first scan's memory: large, so not on the stack.
ScanMemory scanned;

}  // namespace

int main(int argc, char **argv) {
    int option;
    int loaded_drivers_only = 0;
    int named_only = 0;
    while ((option = getopt(argc, argv, "lpv?")) != -1) {
        switch (option) {
            case 'l':
                loaded_drivers_only = 1;
                break;
            case 'p':
                named_only = 1;
                break;
            case 'v':
                vurk_loglevel = VURK_LOGLEVEL_DBG;
                break;
            default:
                help();
                return 0;
        }
    }

    if (isatty(fileno(stdin)) && in_foreground()) {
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

    if (named_only) return probe_named(argc - optind, argv + optind);

    puts(TXT_I_SCAN);
    fflush(stdout);

    // The watch goes in before the scan, so that no device created while the scan runs is lost.
    int inotifyFd = -1;
    if (!loaded_drivers_only) {
        inotifyFd = inotify_init();
        if (inotifyFd == -1) {
            puts(TXT_E_INOTIFY_INIT);
            return 1;
        }
        int wd = inotify_add_watch(inotifyFd, "/dev/", IN_CREATE | IN_DELETE);
        if (wd == -1) {
            puts(TXT_E_ADD_WATCH);
            return 1;
        }
    }

    DIR *ds_dev = opendir("/dev");
    if (ds_dev == nullptr) {
        puts(TXT_E_OPENDIR);
        return 1;
    }
    int n = 0;
    for (dirent *entry; (entry = readdir(ds_dev)) != nullptr;) {
        if (!is_acm_name(entry->d_name)) continue;
        if (!is_usable_name(entry->d_name)) {
            refuse(entry->d_name);
            continue;
        }
        ++n;
        EntryId id{};
        if (entry_id(entry->d_name, id)) {
            // Beyond the memory's room an entry may be probed once more for its queued event.
            (void)scanned.remember(entry->d_name, id);
        }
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

    alignas(inotify_event) char buf[BUF_LEN];
    WatchSink sink(scanned);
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
