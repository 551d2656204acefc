// padview's shell: the input (standard input, a replay file or the reader it runs), the poll
// loop with the replay's pace, keys and the command line, the terminal, and the files written at
// the end. The work is done by padview_core (Viewer, renderers, writers, ReplayClock).
#ifndef PADVIEW_APP_H
#define PADVIEW_APP_H

#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>

#include "calibration.h"
#include "image.h"
#include "keys.h"
#include "options.h"
#include "reader_process.h"
#include "record_file.h"
#include "replay_clock.h"
#include "stream_parser.h"
#include "viewer.h"

namespace padview {

// Parser events, kept in order until the loop takes them (bounded by one read's worth).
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

class App {
  public:
    // cal and font may be null (raw values; pictures without text).
    App(const Options &o, const Calibration *cal, const Font *font);
    int run();

  private:
    bool open_input();
    bool open_outputs();
    bool reopen_replay();
    bool draw(bool force);
    void handle_key(Key k);
    void handle_byte(char c);
    bool read_keys(int timeout_ms);
    void read_reader_errors();
    void read_commands();
    bool show(const Event &e);
    bool wait_until_due(uint64_t rec_time);
    void seek(uint64_t image);
    void write_metrics_csv(uint64_t rec_time);
    std::string notice(uint64_t now) const;
    int finish();
    bool write_pngs();
    std::string map_summary(const std::array<double, CELLS> &values) const;

    PictureStyle picture_style() const;
    PictureText picture_text(const std::string &title, const std::string &metrics) const;

    Options opt_;
    const Calibration *cal_;
    const Font *font_;
    std::string start_text_;  // when the run began, for the pictures
    Viewer viewer_;
    EventQueue queue_;
    std::unique_ptr<StreamParser> parser_;
    ReaderProcess reader_;
    ReplayClock clock_;
    int in_fd_ = -1;
    int key_fd_ = -1;
    int commands_fd_ = -1;
    std::string commands_partial_;
    bool tty_ = false;
    bool quit_ = false;
    bool paused_ = false;
    bool step_ = false;
    bool output_closed_ = false;
    bool eof_ = false;
    uint64_t start_us_ = 0;
    uint64_t last_draw_ = 0;
    uint64_t last_image_us_ = 0;  // when the last image came (live)
    bool dirty_ = false;
    bool told_no_data_ = false;  // plain mode: the missing images were reported
    int scale_ = 1;              // characters per cell in the terminal (0: too small)
    FILE *record_file_ = nullptr;
    FILE *gif_file_ = nullptr;
    FILE *csv_file_ = nullptr;
    std::unique_ptr<RecordWriter> record_;
    GifWriter gif_;
    KeyDecoder keys_;
    bool editing_ = false;  // the ':' command line is open
    CommandLine command_;
    std::string bottom_;                     // command line, or the reader's last message
    std::deque<std::string> reader_errors_;  // the reader's last lines on standard error
    std::string err_partial_;
    std::string out_;
    // Replay position: images read from the file so far (1-based index of the last one), the
    // image to go to (seek), and the number in the file (counted at the start; 0 when unknown).
    uint64_t image_no_ = 0, seek_to_ = 0, images_in_file_ = 0;
    uint64_t shown_no_ = 0;  // the image on the screen
    uint64_t span_us_ = 0;   // recorded time from the first image to the last
    bool seeking_ = false, reopen_pending_ = false;
    uint64_t plain_frames_ = 0;
    uint64_t first_time_ = 0, rec_time_ = 0;
    bool have_first_time_ = false;
};

}  // namespace padview

#endif
