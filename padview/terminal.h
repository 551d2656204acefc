// The terminal side of padview: cursor hidden while it runs, keys read raw, and everything put
// back on every way out, signals included.
#ifndef PADVIEW_TERMINAL_H
#define PADVIEW_TERMINAL_H

#include <string>

namespace padview {

// Installs handlers for SIGINT, SIGTERM, SIGHUP and SIGQUIT that restore the terminal and then
// end the process by the same signal. SIGTSTP (Ctrl-Z) restores the terminal and stops; after
// SIGCONT the raw keys and the resume sequence are back and a redraw is requested, as it is on
// SIGWINCH. SIGPIPE is ignored: a closed pipe shows as EPIPE.
bool install_signal_handlers(std::string &err);

// The bytes written when padview continues after a stop (cursor hidden, screen cleared).
void set_resume_sequence(const std::string &seq);

// True once after a stop/continue or a change of the window size: the screen needs a redraw.
bool take_redraw_request();

// The bytes written to out_fd at any exit (prepared in advance; the handler only writes them).
void set_restore_sequence(int out_fd, const std::string &seq);

// Key input in raw mode (no line editing, no echo; signals stay on) on key_fd; the settings it
// had are restored at exit and by the signal handlers.
bool enter_raw_mode(int key_fd, std::string &err);

// Writes the restore sequence and the saved terminal settings back. Safe to call twice.
void restore_terminal();

// The terminal's size on fd; false when it cannot be told (then rows and cols are 0).
bool terminal_size(int fd, int &rows, int &cols);

// Writes all of buf to fd, retrying on EINTR and waiting on EAGAIN. False with errno on failure.
bool write_all(int fd, const char *buf, size_t n);

// Opens the terminal to read keys from: standard input when it is a terminal and not the data,
// otherwise /dev/tty; -1 when there is none.
int open_key_input(bool stdin_is_data);

}  // namespace padview

#endif
