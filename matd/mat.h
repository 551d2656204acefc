// The state matd keeps per mat: what portscout reported, what its padstream is doing, the latest
// images with their metrics, replies, tare. Pure: the caller passes the clock in.
#ifndef MATD_MAT_H
#define MATD_MAT_H

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calibration.h"
#include "frame.h"
#include "metrics.h"
#include "tare.h"
#include "unit_tare.h"

namespace matd {

// PROBING: the device is being probed, or padstream has been started and no image has come yet.
// STALLED: padstream runs, but no image has come for STALL_US (the mat went quiet).
// UNRECOGNISED: the probe found no mat matd can read (the reason says why); probed again later.
enum class Phase { PROBING, STREAMING, STALLED, GONE, FAILED, UNRECOGNISED };
const char *phase_name(Phase p);

// One accepted image as clients see it; the JSON text is made once and shared by every client.
struct Image {
    uint64_t seq = 0;          // per mat, from 1, never reset while matd runs
    uint64_t time_us = 0;      // wall clock (microseconds since 1970) when matd took it
    matimage::Frame values{};  // raw, the tare's baseline taken off
    matimage::Values units{};  // in the unit shown (the image library's units_of_tared)
    matimage::Layout layout = matimage::Layout::A;
    matimage::Metrics metrics;
    std::shared_ptr<const std::string> json;
};

// A line of the mat's console: a reply (anything padstream printed that is no image) or a
// status line ("# text"). Both kinds share one seq, from 1.
enum class ReplyKind { REPLY, STATUS };
const char *reply_kind_name(ReplyKind k);  // "reply", "status"

struct Reply {
    uint64_t seq = 0;
    std::string text;  // control bytes escaped
    ReplyKind kind = ReplyKind::REPLY;
};

// A tare in effect: each cell's baseline (raw), the images it was taken over, and when.
struct TareBaseline {
    matimage::Frame baseline{};
    size_t frames = 0;
    uint64_t taken_us = 0;  // wall clock (microseconds since 1970) when it was complete
};

// What portscout reported; a device no probe has recognised yet has an empty type and speed 0.
struct MatInfo {
    std::string name, type;
    long speed = 0;
    bool binary = true;
    bool operator==(const MatInfo &) const = default;
};

class Mat;

// Hears of every change a mat makes to what its state view shows (the board, which announces
// it). Called from inside the change: it notes the mat and must not change it further.
class MatWatcher {
  public:
    virtual ~MatWatcher() = default;
    virtual void touched(const Mat &m) = 0;
    // A console line has come (it is no state change: told at once, as images are).
    virtual void replied(const Mat &m, const Reply &r) = 0;
};

// The text an image goes out as (made once per image and shared by every client).
using ImageText = std::function<std::string(const std::string &mat, const Image &img)>;

class Mat {
  public:
    static constexpr size_t IMAGE_RING = 128;      // recent images kept for reconnecting clients
    static constexpr size_t REPLY_RING = 256;      // recent console lines
    static constexpr uint64_t STALL_US = 3000000;  // no image for this long: stalled

    // cal: the mats' calibration (values and metrics in kPa), or null (raw values).
    // watcher: told of each change (null: nobody is).
    Mat(const MatInfo &info, uint16_t threshold, const matimage::Calibration *cal = nullptr,
        MatWatcher *watcher = nullptr)
        : info_(info), threshold_(threshold), cal_(cal), watcher_(watcher) {}
    const matimage::Calibration *calibration() const { return cal_; }

    const MatInfo &info() const { return info_; }
    void set_info(const MatInfo &info);
    Phase phase() const { return phase_; }
    const std::optional<std::string> &reason() const { return reason_; }
    void set_phase(Phase p, std::optional<std::string> reason = std::nullopt);

    // A streaming mat whose last image is older than STALL_US becomes stalled; true when the
    // phase changed. The next image makes it streaming again.
    bool check_stalled(uint64_t mono_us);

    // An image from padstream: tare applied, metrics computed, its text made by `text` (when
    // given). Every image gets its seq, also those a new tare is collecting (they are shown
    // with the tare before, if any). The first image makes a probing or stalled mat
    // streaming; the last one a tare waited for makes it "on".
    std::shared_ptr<const Image> add_image(const matimage::Frame &raw, matimage::Layout layout,
                                           uint64_t mono_us, uint64_t wall_us,
                                           const ImageText &text = {});
    void add_status(std::string_view raw_text);
    // A carriage return ends a line as a line feed does (a mat's replies end in CR LF, its
    // echo may end in CR alone): "a\rb\r" is two lines, "a" and "b".
    void add_reply(std::string_view raw_text, ReplyKind kind = ReplyKind::REPLY);
    void add_damaged() { ++damaged_; }
    void add_skipped() { ++skipped_; }

    // Tare over the next n images; 0 clears it. Until the new baseline is complete the one
    // before (if any) stays in effect.
    void start_tare(size_t n);
    // A baseline kept from before (matd's state directory), in effect at once.
    void restore_tare(const TareBaseline &t);
    const char *tare_state() const;  // "off", "collecting" or "on"
    size_t tare_frames() const;      // of the tare collecting, else of the one in effect
    // The baseline in effect, or null.
    const TareBaseline *tare() const { return tare_ ? &*tare_ : nullptr; }
    // Bumped whenever the baseline in effect changes (taken, restored, cleared).
    uint64_t tare_version() const { return tare_version_; }

    uint64_t images() const { return images_; }
    uint64_t damaged() const { return damaged_; }
    uint64_t skipped() const { return skipped_; }
    double fps(uint64_t mono_us) const { return fps_.fps(mono_us); }
    const std::optional<std::string> &status() const { return status_; }
    std::optional<double> last_image_age_s(uint64_t mono_us) const;
    std::shared_ptr<const Image> latest() const;
    // Images with seq > after, oldest first (as many as the ring still holds).
    std::vector<std::shared_ptr<const Image>> images_after(uint64_t after) const;
    // Console lines with seq > after, oldest first (as many as the ring still holds).
    std::vector<Reply> replies_after(uint64_t after) const;
    uint64_t last_reply_seq() const { return reply_seq_; }

    // Bumped on every change a client's state view shows, apart from counts and images; each
    // bump tells the watcher. Code outside Mat that changes a public field below touches.
    uint64_t generation() const { return generation_; }
    void touch() {
        ++generation_;
        if (watcher_) watcher_->touched(*this);
    }

    // Recording, as the recorder reports it.
    std::optional<std::string> recording_id, recording_error;

  private:
    MatInfo info_;
    uint16_t threshold_;
    const matimage::Calibration *cal_;
    MatWatcher *watcher_;
    Phase phase_ = Phase::PROBING;
    std::optional<std::string> reason_;
    uint64_t images_ = 0, damaged_ = 0, skipped_ = 0, seq_ = 0;
    matimage::FpsMeter fps_;
    std::optional<uint64_t> last_image_us_;
    std::optional<std::string> status_;
    std::unique_ptr<matimage::Tare> collecting_;
    std::optional<TareBaseline> tare_;
    uint64_t tare_version_ = 0;
    std::deque<std::shared_ptr<const Image>> ring_;
    std::deque<Reply> replies_;
    uint64_t reply_seq_ = 0;
    uint64_t generation_ = 1;
};

}  // namespace matd

#endif
