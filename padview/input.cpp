/*
 * Pulls bytes from one descriptor and pushes them through a StreamParser, whose events collect in
 * queue_ for the caller to drain. A replay file first goes through open_replay: one full pass with
 * a throwaway parser and a counting sink, then a seek back to the start. From there read() feeds
 * the lasting parser one chunk per call until ended_ turns true.
 */
#include "input.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "log.h"
#include "texts.h"

namespace padview {

namespace {

constexpr size_t READ_CHUNK = 65536;
char read_buffer[READ_CHUNK];  // one buffer for every read; padview reads in one thread

// Counts the images of a replay file and their recorded span, and reads its header, before it
// plays.
class CountingSink : public StreamParser::Sink {
  public:
    uint64_t images = 0, first = 0, last = 0;
    bool timed = false;
    RecordInfoReader header;
    std::string header_error;
    void on_frame(const ParsedFrame &f) override {
        if (!header.finished()) header.finish(header_error);  // the header ends here
        // Untimed images leave first and last alone, so the span covers timed images only.
        if (f.has_time) {
            if (!timed) first = f.time_us;
            timed = true, last = f.time_us;
        }
        ++images;
    }
    void on_status(std::string_view) override {}
    void on_meta(std::string_view key, std::string_view value) override { header.take(key, value); }
    void on_skip(SkipReason) override {}
};

}  // namespace

// queue_ is declared before parser_, so it exists when the parser receives it and is destroyed
// after it. Keep that order.
Input::Input() : parser_(std::make_unique<StreamParser>(queue_)) {}

// owned_ is set only by open_replay; a descriptor handed over through use_fd stays the caller's to
// close.
Input::~Input() {
    if (owned_ && fd_ >= 0) close(fd_);
}

bool Input::open_replay(const std::string &path, ReplayFileCount &count) {
    path_ = path;
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        log_line(TXT_CANNOT_OPEN, path.c_str(), strerror(errno));
        return false;
    }
    owned_ = true;
    CountingSink sink;
    StreamParser counter(sink);
    ssize_t n;
    while ((n = ::read(fd_, read_buffer, sizeof read_buffer)) > 0)
        counter.feed(read_buffer, static_cast<size_t>(n));
    counter.finish();
    // In a file without images on_frame never runs, so the header has to be finished here.
    if (!sink.header.finished()) sink.header.finish(sink.header_error);
    // A header whose calibration cannot be read leaves the values raw; the replay goes on.
    if (!sink.header_error.empty())
        log_line(TXT_HEADER_PROBLEM, path.c_str(), sink.header_error.c_str());
    count.info = sink.header.info();
    count.images = sink.images;
    // The values are unsigned: a last time of 3 after a first of 5 gives 0, not a huge wrapped
    // span.
    count.span_us = sink.timed && sink.last > sink.first ? sink.last - sink.first : 0;
    // n is 0 after a complete pass and negative after a failed read. The seek also refuses what
    // cannot be played a second time, such as a pipe.
    if (n < 0 || lseek(fd_, 0, SEEK_SET) != 0) {
        log_line(TXT_CANNOT_READ, path.c_str(), strerror(errno));
        return false;
    }
    return true;
}

bool Input::rewind() {
    if (lseek(fd_, 0, SEEK_SET) != 0) return false;
    // Events still waiting belong to the old position and must not be shown after the seek.
    queue_.events.clear();
    queue_.skipped = 0;
    parser_ = std::make_unique<StreamParser>(queue_);
    ended_ = false;
    return true;
}

bool Input::read(bool quiet_eio) {
    ssize_t n = ::read(fd_, read_buffer, sizeof read_buffer);
    if (n < 0) {
        // Nothing was consumed, so the parser and ended_ stay untouched and the caller can try
        // again.
        if (errno == EINTR || errno == EAGAIN) return false;
        if (errno != EIO || !quiet_eio) log_line(TXT_READ_FAILED, strerror(errno));
        // Other failures are handled as the end of input: the parser is still finished and the
        // call returns true.
        n = 0;
    }
    if (n == 0) {
        parser_->finish();
        ended_ = true;
    } else {
        parser_->feed(read_buffer, static_cast<size_t>(n));
    }
    return true;
}

}  // namespace padview
