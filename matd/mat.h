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

namespace matd {

enum class Phase { PROBING, STREAMING, GONE, FAILED };
const char *phase_name(Phase p);

// One accepted image as clients see it; the JSON text is made once and shared by every client.
struct Image {
    uint64_t seq = 0;      // per mat, from 1, never reset while matd runs
    uint64_t time_us = 0;  // wall clock (microseconds since 1970) when matd took it
    matimage::Frame values{};
    matimage::Layout layout = matimage::Layout::A;
    matimage::Metrics metrics;
    std::shared_ptr<const std::string> json;
};

struct Reply {
    uint64_t seq = 0;
    std::string text;  // control bytes escaped
};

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
};

// The text an image goes out as (made once per image and shared by every client).
using ImageText = std::function<std::string(const std::string &mat, const Image &img)>;

class Mat {
  public:
    static constexpr size_t IMAGE_RING = 128;  // recent images kept for reconnecting clients
    static constexpr size_t REPLY_RING = 256;  // recent reply lines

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

    // An image from padstream: tare applied, metrics computed, its text made by `text` (when
    // given). Null while the tare is still collecting its baseline (the image counts, but is
    // not shown). The first image makes a probing mat streaming; the last one a tare waited
    // for makes it "on".
    std::shared_ptr<const Image> add_image(const matimage::Frame &raw, matimage::Layout layout,
                                           uint64_t mono_us, uint64_t wall_us,
                                           const ImageText &text = {});
    void add_status(std::string_view raw_text);
    void add_reply(std::string_view raw_text);
    void add_damaged() { ++damaged_; }
    void add_skipped() { ++skipped_; }

    // Tare over the next n images; 0 clears it.
    void start_tare(size_t n);
    std::string tare_state() const;
    size_t tare_frames() const { return tare_ ? tare_->wanted() : 0; }
    const matimage::Tare *tare() const { return tare_.get(); }

    uint64_t images() const { return images_; }
    uint64_t damaged() const { return damaged_; }
    uint64_t skipped() const { return skipped_; }
    double fps(uint64_t mono_us) const { return fps_.fps(mono_us); }
    const std::optional<std::string> &status() const { return status_; }
    std::optional<double> last_image_age_s(uint64_t mono_us) const;
    std::shared_ptr<const Image> latest() const;
    // Images with seq > after, oldest first (as many as the ring still holds).
    std::vector<std::shared_ptr<const Image>> images_after(uint64_t after) const;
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
    std::unique_ptr<matimage::Tare> tare_;
    std::deque<std::shared_ptr<const Image>> ring_;
    std::deque<Reply> replies_;
    uint64_t reply_seq_ = 0;
    uint64_t generation_ = 1;
};

}  // namespace matd

#endif
