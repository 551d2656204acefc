// The viewer's pipeline without any system call: images in (with the time they belong to),
// tare, metrics, run maps, centre-of-pressure trail, colour range. The shell feeds it, writes
// what it renders, and hands each image shown to the run's files (run_outputs.h).
#ifndef PADVIEW_VIEWER_H
#define PADVIEW_VIEWER_H

#include <cstdint>
#include <optional>
#include <string>

#include "ansi_render.h"
#include "calibration.h"
#include "metrics.h"
#include "record_file.h"
#include "stream_parser.h"
#include "tare.h"
#include "unit_tare.h"

namespace padview {

// The image model, metrics, colour maps and record files come from the shared image library.
using namespace matimage;

struct ViewerOptions {
    uint16_t threshold = 10;
    size_t tare = 0;
    bool fixed_range = false;
    double range_lo = 0, range_hi = 0;
    ColorMapId map = ColorMapId::VIRIDIS;
    ColorMode colors = ColorMode::TRUECOLOR;
    Orientation orient;
    const Calibration *cal = nullptr;  // values in kPa when set, else raw
    // The contact threshold in the unit shown, when a replayed file says it; unset: the shared
    // library's default for the unit (threshold through contact_threshold()).
    std::optional<double> contact;
    // A replayed file's baseline, already taken off its values: with a calibration the tare then
    // comes off in kPa as it did live (the shared library's units_of_tared).
    std::optional<Frame> baseline;
};

constexpr int TRAIL_LEN = 8;

class Viewer {
  public:
    explicit Viewer(const ViewerOptions &opt);

    // One image; now_us is the wall clock, for the rate. Returns false while the image went into
    // the tare.
    bool add_frame(const ParsedFrame &f, uint64_t now_us);
    // The last add_frame completed the tare: baseline() is what is subtracted from now on.
    bool tare_completed() const { return tare_completed_; }
    const Frame &baseline() const { return tare_.baseline(); }
    void add_status(std::string_view text);
    void set_skipped(uint64_t n) { skipped_ = n; }
    void set_paused(bool p) { paused_ = p; }

    bool has_image() const { return shown_ > 0; }
    uint64_t frames_shown() const { return shown_; }
    uint64_t frames_in() const { return frames_in_; }

    // What the shell adds to a terminal picture: the replay position, the two lines under the
    // metrics, and the terminal's room (see Scene).
    struct Overlay {
        std::string_view position, notice, bottom;
        int scale = 1, width = 0;
    };
    void render(std::string &out, uint64_t now_us) const { render(out, now_us, Overlay{}); }
    void render(std::string &out, uint64_t now_us, const Overlay &extra) const;
    void render_text(std::string &out, uint64_t now_us) const;  // one plain line

    const RunMaps &maps() const { return maps_; }
    const Metrics &metrics() const { return metrics_; }
    // Values at or below this are no contact, in the unit shown (the shared library's contact
    // threshold: a default in kPa with a calibration, else the raw threshold).
    double no_contact() const;
    // The last image shown, in the unit shown, and as raw values after the tare.
    const std::array<double, CELLS> &last() const { return last_; }
    const Frame &last_tared() const { return tared_; }
    // Scale for a summary image whose highest value is peak.
    void image_range(double peak, double &lo, double &hi) const;

  private:
    Scene scene(uint64_t now_us) const;
    // The least top of an automatic scale: just above the threshold, in the unit shown.
    double scale_floor() const;

    ViewerOptions opt_;
    Tare tare_;
    bool tare_completed_ = false;
    Frame tared_{};
    std::array<double, CELLS> last_{};
    Metrics metrics_;
    RunMaps maps_;
    FpsMeter fps_;
    TrailPoint trail_[TRAIL_LEN];
    int trail_len_ = 0;
    double auto_hi_ = 0;
    std::string status_;
    uint64_t skipped_ = 0;
    uint64_t frames_in_ = 0;
    uint64_t shown_ = 0;
    bool paused_ = false;
};

}  // namespace padview

#endif
