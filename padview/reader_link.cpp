/*
 * Joins the reader process to padview's event loop by turning its error output, the command file
 * and typed lines into one status note. Both descriptors are read in chunks that a line reader
 * cuts into lines, so one read can yield none or several, and the note keeps the latest. A
 * successful start comes first; finish then stops the process, drains its error output and judges
 * how it ended.
 */
#include "reader_link.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "ansi_render.h"
#include "keys.h"
#include "log.h"
#include "texts.h"

namespace padview {

bool ReaderLink::start(const std::vector<std::string> &argv, const std::string &commands) {
    std::string err;
    if (!process_.start(argv, err)) {
        log_line(TXT_START_FAILED, err.c_str());
        return false;
    }
    started_ = true;
    if (!commands.empty()) {
        // Without O_NONBLOCK, opening a FIFO that has no writer yet would block padview here.
        commands_fd_ = open(commands.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (commands_fd_ < 0) {
            log_line(TXT_CANNOT_OPEN, commands.c_str(), strerror(errno));
            // The reader is already running at this point, so a failed open has to stop it before
            // reporting failure.
            process_.stop("quit");
            return false;
        }
    }
    return true;
}

bool ReaderLink::read_commands() {
    char buf[1024];
    ssize_t n = read(commands_fd_, buf, sizeof buf);
    if (n <= 0) {
        // End of file or a lasting error closes the descriptor for good; EINTR and EAGAIN leave it
        // open for a later call.
        if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            close(commands_fd_);
            commands_fd_ = -1;
        }
        return false;
    }
    bool changed = false;
    commands_.feed(buf, static_cast<size_t>(n), [&](std::string_view text, bool) {
        const std::string line(text);
        note_ = process_.send_line(line) ? format_text(TXT_SENT, line.c_str())
                                         : std::string(TXT_COMMAND_NOT_SENT);
        changed = true;
    });
    return changed;
}

bool ReaderLink::read_errors() {
    char buf[4096];
    ssize_t n = read(process_.error_fd(), buf, sizeof buf);
    if (n <= 0) {
        if (n == 0 || (errno != EINTR && errno != EAGAIN)) process_.close_error();
        return false;
    }
    bool changed = false;
    errors_.feed(buf, static_cast<size_t>(n), [&](std::string_view text, bool) {
        if (last_lines_.size() >= READER_LINES) last_lines_.pop_front();
        last_lines_.emplace_back(text);
        note_ = format_text(TXT_READER_SAID, process_.name().c_str(), last_lines_.back().c_str());
        changed = true;
    });
    return changed;
}

void ReaderLink::send(const std::string &line) {
    note_ = process_.send_line(line) ? format_text(TXT_SENT, line.c_str())
                                     : format_text(TXT_NOT_SENT, line.c_str());
}

void ReaderLink::printed(const std::string &text) {
    note_ = format_text(TXT_READER_PRINTED, process_.name().c_str(), text.c_str());
}

void ReaderLink::abandon() {
    if (started_) process_.stop("quit");
}

bool ReaderLink::finish(bool input_ended, bool had_image) {
    // Asked before stop(), because afterwards a reader that padview made quit would look the same
    // as one that had ended by itself.
    bool ended_itself = input_ended || process_.poll_exit() >= 0;
    int st = process_.stop("quit");
    // read_errors() closes the descriptor at end of file, which ends this loop; lines written just
    // before the exit are still collected.
    while (process_.error_fd() >= 0)
        read_errors();
    for (const std::string &line : last_lines_) {
        std::string safe;
        put_safe_text(safe, line, READER_LINE_MAX);
        log_verbatim(safe);
    }
    if (!ended_itself || st < 0) return true;
    bool exited = WIFEXITED(st);
    const char *how = exited ? TXT_STATUS_WORD : TXT_SIGNAL_WORD;
    int number = exited ? WEXITSTATUS(st) : WTERMSIG(st);
    if (!had_image) {
        log_line(TXT_READER_FAILED, process_.name().c_str(), how, number);
        return false;
    }
    // Once an image has come, exit statuses 0 and 1 pass silently; status 2 or a signal is logged.
    if (!(exited && number <= 1)) log_line(TXT_READER_ENDED, process_.name().c_str(), how, number);
    return true;
}

}  // namespace padview
