/*
 * Takes over the terminal for the picture and the keys, and puts it back on exit, on a fatal
 * signal and around a stop. The setters and enter_raw_mode() store the bytes and settings in
 * globals beforehand, because a signal handler may do very little itself. g_restored marks the
 * final restore, so that restore_terminal() and the fatal handler do not both do it.
 */
#include "terminal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "signal_reraise.h"
#include "write_all.h"

namespace padview {

namespace {

// State shared with the handlers: filled before they are installed, read only by them.
char g_restore[128];
size_t g_restore_len = 0;
int g_out_fd = -1;
termios g_saved_tty;
termios g_raw_tty;
int g_key_fd = -1;
char g_resume[32];
size_t g_resume_len = 0;
// These flags pass between the handlers and the code they interrupt, hence volatile sig_atomic_t.
volatile sig_atomic_t g_redraw = 0;
volatile sig_atomic_t g_raw_active = 0;
volatile sig_atomic_t g_restored = 0;

// Uses only write and tcsetattr, which POSIX allows in a signal handler.
void restore_from_handler() {
    if (g_restore_len > 0 && g_out_fd >= 0) {
        ssize_t w = write(g_out_fd, g_restore, g_restore_len);
        (void)w;  // nothing more can be done from here
    }
    if (g_raw_active) tcsetattr(g_key_fd, TCSANOW, &g_saved_tty);
}

void on_fatal_signal(int sig) {
    if (!g_restored) restore_from_handler();
    g_restored = 1;
    mat::raise_default(sig);
}

// Ctrl-Z: put the terminal back, stop; on continuing take it over again and ask for a redraw.
void on_stop_signal(int sig) {
    // The signal may arrive between a failed call and the reading of its errno.
    int saved_errno = errno;
    // g_restored is not set here, unlike in on_fatal_signal(): the process goes on and must
    // restore again when it ends.
    if (!g_restored) restore_from_handler();
    mat::raise_default(sig);  // stops here until SIGCONT
    // After the final restore the terminal is not taken over again.
    if (!g_restored) {
        if (g_raw_active) tcsetattr(g_key_fd, TCSANOW, &g_raw_tty);
        if (g_resume_len > 0 && g_out_fd >= 0) {
            ssize_t w = write(g_out_fd, g_resume, g_resume_len);
            (void)w;
        }
    }
    g_redraw = 1;
    errno = saved_errno;
}

void on_winch(int) {
    g_redraw = 1;
}

bool set_handler(int sig, void (*fn)(int), std::string &err) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = fn;
    sigemptyset(&sa.sa_mask);
    // While one handler runs, these signals wait, so two restores cannot mix. sa_flags stays 0,
    // without SA_RESTART, so a blocked read returns with EINTR.
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP})
        sigaddset(&sa.sa_mask, s);
    if (sigaction(sig, &sa, nullptr) != 0) {
        err = std::string("sigaction: ") + strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

bool take_redraw_request() {
    if (!g_redraw) return false;
    // Cleared before the caller draws, so a signal during the drawing asks for another redraw.
    g_redraw = 0;
    return true;
}

void set_resume_sequence(const std::string &seq) {
    // Longer sequences are cut to the buffer. The length is kept apart, as no terminating null is
    // stored.
    size_t n = seq.size() < sizeof g_resume ? seq.size() : sizeof g_resume;
    memcpy(g_resume, seq.data(), n);
    g_resume_len = n;
}

bool install_signal_handlers(std::string &err) {
    if (!set_handler(SIGTSTP, on_stop_signal, err) || !set_handler(SIGWINCH, on_winch, err))
        return false;
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        if (!set_handler(s, on_fatal_signal, err)) return false;
    }
    struct sigaction ign;
    memset(&ign, 0, sizeof ign);
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    // With SIGPIPE ignored, a write to a closed pipe fails with EPIPE instead of ending the
    // process.
    if (sigaction(SIGPIPE, &ign, nullptr) != 0) {
        err = std::string("sigaction: ") + strerror(errno);
        return false;
    }
    return true;
}

void set_restore_sequence(int out_fd, const std::string &seq) {
    // The handlers read it: no signal of theirs while it changes.
    sigset_t block, old;
    sigemptyset(&block);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP})
        sigaddset(&block, s);
    sigprocmask(SIG_BLOCK, &block, &old);
    size_t n = seq.size() < sizeof g_restore ? seq.size() : sizeof g_restore;
    memcpy(g_restore, seq.data(), n);
    g_restore_len = n;
    g_out_fd = out_fd;
    // Puts back the caller's mask rather than unblocking, so signals that were blocked before stay
    // blocked.
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

bool terminal_size(int fd, int &rows, int &cols) {
    winsize ws{};
    rows = cols = 0;
    if (ioctl(fd, TIOCGWINSZ, &ws) != 0) return false;
    rows = ws.ws_row, cols = ws.ws_col;
    return true;
}

bool enter_raw_mode(int key_fd, std::string &err) {
    termios ts;
    if (tcgetattr(key_fd, &ts) != 0) {
        err = std::string("tcgetattr: ") + strerror(errno);
        return false;
    }
    // The settings are saved before they are changed. A second call while raw mode is on would
    // save the raw ones as those to restore.
    g_saved_tty = ts;
    g_key_fd = key_fd;
    // ISIG is left on, so Ctrl-C and Ctrl-Z still send signals. VMIN 1 and VTIME 0 make a read
    // return as soon as one byte is there.
    ts.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    ts.c_cc[VMIN] = 1;
    ts.c_cc[VTIME] = 0;
    g_raw_tty = ts;
    g_raw_active = 1;  // before the change, so a signal in between still restores
    if (tcsetattr(key_fd, TCSANOW, &ts) != 0) {
        g_raw_active = 0;
        err = std::string("tcsetattr: ") + strerror(errno);
        return false;
    }
    return true;
}

void restore_terminal() {
    sigset_t block, old;
    sigemptyset(&block);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP})
        sigaddset(&block, s);
    // A signal arriving during the restore waits; its handler then finds g_restored set and writes
    // nothing more.
    sigprocmask(SIG_BLOCK, &block, &old);
    if (!g_restored) {
        if (g_restore_len > 0 && g_out_fd >= 0) write_all(g_out_fd, g_restore, g_restore_len);
        if (g_raw_active) tcsetattr(g_key_fd, TCSANOW, &g_saved_tty);
        g_restored = 1;
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

bool write_all(int fd, const char *buf, size_t n) {
    mat::WriteResult r = mat::write_all(fd, buf, n);
    // The error comes back in the result, so it is copied to errno for the callers.
    if (!r.ok()) errno = r.error;
    return r.ok();
}

int open_key_input(bool stdin_is_data) {
    if (!stdin_is_data && isatty(STDIN_FILENO)) return STDIN_FILENO;
    // O_NOCTTY keeps the open from giving the process a controlling terminal, and O_CLOEXEC keeps
    // the descriptor out of programs it starts.
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    return fd;
}

}  // namespace padview
