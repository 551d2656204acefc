/*
 * Log lines go to standard error whatever their target: choosing a file moves descriptor 2 itself
 * and opens no second stream. log_path remembers that choice, and both the priority prefix of a
 * line and the work of a reopen depend on it.
 */
#include "log.h"

#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace matd {

namespace {

std::string log_path;  // empty: standard error as matd was given it

// systemd names the journal's stream in JOURNAL_STREAM as "device:inode"; standard error is that
// stream when its device and inode match (a shell redirect in between does not).
bool stderr_is_journal() {
    const char *js = getenv("JOURNAL_STREAM");
    struct stat st {};
    if (!js || fstat(STDERR_FILENO, &st) != 0) return false;
    unsigned long long dev = 0, ino = 0;
    if (sscanf(js, "%llu:%llu", &dev, &ino) != 2) return false;
    return dev == static_cast<unsigned long long>(st.st_dev) &&
           ino == static_cast<unsigned long long>(st.st_ino);
}

void vlog(LogPriority p, const char *fmt, va_list ap) {
    // Asked once, at the first line logged. The answer stays true after a later move into a file,
    // hence the extra look at log_path below.
    static const bool journal = stderr_is_journal();
    char buf[2048];
    // Text beyond 2047 bytes is cut, not overrun.
    vsnprintf(buf, sizeof buf, fmt, ap);
    if (journal && log_path.empty())
        fprintf(stderr, "<%d>matd: %s\n", static_cast<int>(p), buf);
    else
        fprintf(stderr, "matd: %s\n", buf);
    fflush(stderr);
}

bool open_onto_stderr(const std::string &path, std::string &error) {
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0640);
    if (fd < 0) return error = "cannot open the log file " + path + ": " + strerror(errno), false;
    // Buffered text still belongs to the old target, so it must leave before the descriptor moves.
    fflush(stderr);
    int r = dup2(fd, STDERR_FILENO);
    // close() may overwrite errno, so dup2's value is kept for the message.
    int e = errno;
    close(fd);
    if (r < 0) return error = "cannot write the log into " + path + ": " + strerror(e), false;
    return true;
}

}  // namespace

void log_at(LogPriority p, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vlog(p, fmt, ap);
    va_end(ap);
}

void log_line(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vlog(LogPriority::INFO, fmt, ap);
    va_end(ap);
}

bool log_to_file(const std::string &path, std::string &error) {
    if (!open_onto_stderr(path, error)) return false;
    // Set only after success, so a failed call leaves log_reopen with the earlier target.
    log_path = path;
    return true;
}

bool log_reopen(std::string &error) {
    return log_path.empty() || open_onto_stderr(log_path, error);
}

}  // namespace matd
