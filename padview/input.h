// Where the images come from: standard input, the output of the reader padview runs, or a replay
// file, which is read twice: a first pass counts its images (for "image k of n" and the seek
// keys), then it plays; a seek backwards reads it again from the top. The bytes go to the stream
// parser, whose events wait in order until the loop takes them.
#ifndef PADVIEW_INPUT_H
#define PADVIEW_INPUT_H

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "record_file.h"
#include "stream_parser.h"

namespace padview {

using namespace matimage;

// One parser event, kept until the loop takes it (bounded by one read's worth).
struct Event {
    bool is_frame = true;
    ParsedFrame frame;
    std::string status;
    uint64_t skipped = 0;  // lines skipped before this event
};

class EventQueue : public StreamParser::Sink {
  public:
    std::deque<Event> events;
    uint64_t skipped = 0;
    void on_frame(const ParsedFrame &f) override { events.push_back({true, f, {}, skipped}); }
    void on_status(std::string_view text) override {
        events.push_back({false, {}, std::string(text.substr(0, 4096)), skipped});
    }
    std::string recorded_start;  // a record file's "#start=" (bounded)
    void on_meta(std::string_view key, std::string_view value) override {
        if (key == "start") recorded_start.assign(value.substr(0, 64));
    }
    void on_skip(SkipReason) override { ++skipped; }
    // The last line that was not an image (a reply of the mat in padstream's interactive mode).
    std::string other_line;
    bool other_new = false;
    void on_skipped_text(std::string_view text) override {
        other_line.assign(text.substr(0, 200));
        other_new = true;
    }
};

// What the first pass over a replay file found.
struct ReplayFileCount {
    uint64_t images = 0;
    uint64_t span_us = 0;  // recorded time from the first image to the last (0: untimed)
    // What its header says (unit, calibration, contact threshold); saved padstream output and
    // older record files: raw values.
    RecordInfo info;
};

class Input {
  public:
    Input();
    ~Input();
    Input(const Input &) = delete;
    Input &operator=(const Input &) = delete;

    // Standard input, or the reader's output (not closed here).
    void use_fd(int fd) { fd_ = fd; }
    // Opens a replay file and counts it; false with the reason logged.
    bool open_replay(const std::string &path, ReplayFileCount &count);
    // Reads the file again from the top, with a fresh parser. False when it cannot.
    bool rewind();

    int fd() const { return fd_; }
    // Reads what is waiting and feeds the parser. False when nothing could be read for now
    // (EINTR, EAGAIN); at the end (or a failed read, logged unless quiet_eio and EIO, which is
    // how the pty of a reader that has ended reads) ended() turns true.
    bool read(bool quiet_eio);
    bool ended() const { return ended_; }

    EventQueue &queue() { return queue_; }
    const EventQueue &queue() const { return queue_; }
    const SkipCounts &skipped() const { return parser_->skipped(); }

  private:
    int fd_ = -1;
    bool owned_ = false;
    bool ended_ = false;
    std::string path_;
    EventQueue queue_;
    std::unique_ptr<StreamParser> parser_;
};

}  // namespace padview

#endif
