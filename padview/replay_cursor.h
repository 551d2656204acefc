// Where a replay stands, without a clock or a file of its own: it is told each image read from
// the file (in order, from the top) and the time now, and says whether the image is passed over
// (on the way to a seek), due now, or due later; the keys move it (pause, step, seek). A seek
// behind what has been read asks the shell to read the file again from the top. The pace comes
// from the replay clock it holds.
#ifndef PADVIEW_REPLAY_CURSOR_H
#define PADVIEW_REPLAY_CURSOR_H

#include <cstdint>
#include <string>

#include "replay_clock.h"

namespace padview {

// 75.3 s -> "1:15.3"; an hour or more -> "3 h 12 min".
std::string duration_text(double seconds);

class ReplayCursor {
  public:
    // Images without a recorded time (saved padstream output) are 25 per second.
    static constexpr uint64_t PLAIN_FRAME_US = 40000;
    static constexpr uint64_t FOREVER = UINT64_MAX;

    // speed as for the replay clock; images: how many the file holds (counted first), span_us:
    // their recorded span (0 when untimed); start: the first image shown (1-based, 0 = the
    // first).
    ReplayCursor(double speed, uint64_t images, uint64_t span_us, uint64_t start);

    // An image was read: its recorded time, if it has one. False when it is passed over on the
    // way to a seek (or to the start image).
    bool arrive(bool has_time, uint64_t time_us);

    // What to do with the image that arrived, at now_us.
    enum class Due {
        NOW,      // show it
        LATER,    // wait (wait_us; FOREVER while paused: until a key) and ask again
        PASS,     // a seek began meanwhile: pass it over
        RESTART,  // a seek behind: read the file again from the top (restart())
    };
    Due due(uint64_t now_us, uint64_t &wait_us);
    // The image that arrived was shown at now_us.
    void shown(uint64_t now_us);

    // The file is read again from the top (after RESTART, or restart_pending()).
    bool restart_pending() const { return restart_pending_; }
    void restart();

    // The keys.
    void toggle_pause();
    void step();  // paused, one image on
    void back();  // paused, one image back
    void first() { seek(1); }
    void last() { seek(images_); }
    void ahead();   // 10 s of the recording on
    void behind();  // 10 s back
    void seek(uint64_t image);
    // The keyboard went away: a paused replay plays on (nothing could resume it).
    void play_on() { paused_ = false; }

    bool paused() const { return paused_; }
    bool seeking() const { return seeking_; }
    uint64_t shown_image() const { return shown_; }  // 1-based; 0 before the first
    uint64_t images() const { return images_; }
    // Recorded time of the image shown, from the first image of the file.
    uint64_t shown_time_us() const { return shown_time_ - first_time_; }
    // The recorded time of the image shown (what the record and CSV get).
    uint64_t recorded_us() const { return shown_time_; }
    // "image k of n  m:ss.s"; empty before the first image.
    std::string position_text() const;
    // The recorded gap before the image shown, when it was too long to wait out; else 0.
    uint64_t last_gap_us() const { return clock_.last_gap_us(); }

  private:
    // Images per 10 s of the recording (250 when it has no times).
    uint64_t ten_seconds() const;
    // Where keys count from: the image a seek goes to, else the one shown.
    uint64_t here() const { return seek_to_ > 0 ? seek_to_ : shown_; }

    ReplayClock clock_;
    uint64_t images_, span_us_;
    uint64_t read_ = 0;     // images read in this pass over the file
    uint64_t seek_to_ = 0;  // the image to go to (0: none)
    uint64_t shown_ = 0;
    uint64_t untimed_ = 0;  // images without a time in this pass
    uint64_t time_ = 0;     // recorded time of the image that arrived
    uint64_t shown_time_ = 0, first_time_ = 0;
    bool have_first_ = false;
    bool seeking_ = false, restart_pending_ = false;
    bool paused_ = false, step_ = false;
};

}  // namespace padview

#endif
