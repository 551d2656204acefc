/*
 * Turns each incoming image into the state a picture is drawn from: tare first, then unit
 * conversion, metrics, run maps, trail and colour range. An image that goes into the tare stops
 * early and leaves the last shown values as they were. Rendering changes nothing here: it fills a
 * Scene that points into this object, so a Scene must be used before the next add_frame().
 */
#include "viewer.h"

#include <algorithm>

namespace padview {

namespace {
// The automatic scale follows a higher peak at once and a lower one slowly (about 2 % per
// image), so a short lift of the rider does not make the picture jump.
constexpr double AUTO_DECAY = 0.98;
}  // namespace

Viewer::Viewer(const ViewerOptions &opt) : opt_(opt), tare_(opt.tare) {}

bool Viewer::add_frame(const ParsedFrame &f, uint64_t now_us) {
    ++frames_in_;
    fps_.add(now_us);
    Frame v = f.values;
    // Read before apply(), which can end the collecting: completion is the change from true to
    // false, seen on an image that is itself not shown.
    bool collecting = tare_.collecting();
    tare_completed_ = false;
    if (!tare_.apply(v)) {
        tare_completed_ = collecting && !tare_.collecting();
        return false;
    }
    tared_ = v;
    // Everything taken off the raw values so far: the file's baseline, then this run's tare.
    std::optional<Frame> base = opt_.baseline;
    if (tare_.wanted() > 0) {
        if (!base) base = Frame{};
        // The sum is capped because narrowing alone would wrap: 60000 + 10000 gives 65535, not
        // 4464.
        for (int i = 0; i < CELLS; ++i)
            (*base)[i] = static_cast<uint16_t>(std::min(0xFFFF, (*base)[i] + tare_.baseline()[i]));
    }
    last_ = units_of_tared(v, base ? &*base : nullptr, opt_.cal);
    metrics_ = compute_metrics(last_, no_contact(), opt_.cal);
    maps_.add(last_);
    if (metrics_.has_cop) {
        // Newest point first; the shift drops the oldest. An image without a centre leaves the
        // trail as it is.
        std::move_backward(trail_, trail_ + TRAIL_LEN - 1, trail_ + TRAIL_LEN);
        trail_[0] = {metrics_.cop_row, metrics_.cop_col};
        if (trail_len_ < TRAIL_LEN) ++trail_len_;
    }
    // With auto_hi_ at 100 and peaks of 40, the top goes to 98, then 96.04, down to the floor at
    // the lowest.
    auto_hi_ = std::max({metrics_.peak, auto_hi_ * AUTO_DECAY, scale_floor()});
    ++shown_;
    return true;
}

void Viewer::add_status(std::string_view text) {
    status_.assign(text.substr(0, 2 * STATUS_SHOWN));
}

Scene Viewer::scene(uint64_t now_us) const {
    Scene s;
    s.values = &last_;
    s.metrics = &metrics_;
    if (opt_.fixed_range) {
        s.lo = opt_.range_lo, s.hi = opt_.range_hi;
    } else {
        // auto_hi_ is 0 until an image has been shown; the floor then keeps the range from being
        // empty.
        s.lo = 0, s.hi = auto_hi_ > 0 ? auto_hi_ : scale_floor();
    }
    s.map = opt_.map;
    s.colors = opt_.colors;
    s.no_contact = opt_.map == ColorMapId::CLINICAL ? no_contact() : -1;
    s.orient = opt_.orient;
    s.threshold = opt_.threshold;
    s.trail = trail_;
    s.trail_len = trail_len_;
    s.fps = fps_.fps(now_us);
    s.frames = shown_;
    s.skipped = skipped_;
    s.status = status_;
    s.tare_collected = tare_.collected();
    s.tare_wanted = tare_.wanted();
    s.paused = paused_;
    return s;
}

double Viewer::scale_floor() const {
    double v = opt_.threshold + 1.0;
    if (opt_.cal && opt_.cal->valid()) v = opt_.cal->kpa(v);
    // A calibration may map the floor to 0 or less; 1.0 keeps the top above the bottom of 0.
    return v > 0 ? v : 1.0;
}

void Viewer::render(std::string &out, uint64_t now_us, const Overlay &extra) const {
    Scene s = scene(now_us);
    s.position = extra.position, s.notice = extra.notice, s.bottom = extra.bottom;
    s.scale = extra.scale, s.width = extra.width;
    render_ansi(s, out);
}

double Viewer::no_contact() const {
    return opt_.contact ? *opt_.contact : contact_threshold(opt_.cal, opt_.threshold);
}

void Viewer::render_text(std::string &out, uint64_t now_us) const {
    render_metrics_text(scene(now_us), out, true);
}

void Viewer::image_range(double peak, double &lo, double &hi) const {
    if (opt_.fixed_range) {
        lo = opt_.range_lo, hi = opt_.range_hi;
    } else {
        lo = 0, hi = std::max(peak, scale_floor());
    }
}

}  // namespace padview
