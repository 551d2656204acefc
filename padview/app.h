// padview's shell: the poll loop over the input, the keys, the reader's messages and the
// --commands file; the replay's pace and seeking (through the replay cursor); the terminal. The
// rooms it drives: Input (where the images come from), ReaderLink (the reader it runs),
// RunOutputs (the files of the run), Screen (the terminal picture), and the cores: Viewer,
// ReplayCursor, the key decoder and the command line.
#ifndef PADVIEW_APP_H
#define PADVIEW_APP_H

#include <cstdint>
#include <memory>
#include <string>

#include "input.h"
#include "keys.h"
#include "options.h"
#include "reader_link.h"
#include "replay_cursor.h"
#include "run_outputs.h"
#include "screen.h"
#include "viewer.h"

namespace padview {

class App {
  public:
    // cal and font may be null (raw values; pictures without text).
    App(const Options &o, const Calibration *cal, const Font *font);
    int run();

  private:
    bool open_input();
    bool start();
    void take_events();
    // Takes one event; in a replay it first waits until the image is due. False to stop.
    bool show(const Event &e);
    bool wait_for_replay();
    bool restart_replay();
    void handle_key(Key k);
    void handle_byte(char c);
    // Waits up to timeout_ms (-1: for ever) for keys and handles them; false when none came.
    bool read_keys(int timeout_ms);
    void draw(bool force);
    // The notice under the picture; no_image when it says that no image comes.
    std::string notice(uint64_t now, bool &no_image) const;
    RunSource run_source() const;
    int finish();

    Options opt_;
    Calibration file_cal_;  // a replayed file's own calibration, when it carries one
    Viewer viewer_;
    Input input_;
    ReaderLink reader_;
    RunOutputs outputs_;
    Screen screen_;
    std::unique_ptr<ReplayCursor> cursor_;  // in a replay
    std::string start_text_;                // when the run began, for the pictures
    bool tty_ = false;
    bool quit_ = false;
    bool live_paused_ = false;   // a paused live picture stands, the images go on
    bool told_no_data_ = false;  // plain mode: the missing images were reported
    uint64_t start_us_ = 0;
    uint64_t last_image_us_ = 0;  // when the last image came (live)
    // The keys, and the ':' command line with the line shown under the picture.
    int key_fd_ = -1;
    KeyDecoder keys_;
    bool editing_ = false;
    CommandLine command_;
    std::string bottom_;
};

}  // namespace padview

#endif
