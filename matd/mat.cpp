/*
 * Holds one mat's state and turns its raw frames and texts into what clients read. add_image
 * subtracts the tare, measures the result and puts a shared image into a bounded ring; replies go
 * into a ring of their own. Readers ask for what follows a sequence number, and one that falls too
 * far behind loses the oldest entries. Setters return without touch() when nothing changed, so
 * repeats announce nothing.
 */
#include "mat.h"

#include "pad_output.h"

namespace matd {

const char *phase_name(Phase p) {
    switch (p) {
        case Phase::PROBING:
            return "probing";
        case Phase::STREAMING:
            return "streaming";
        case Phase::STALLED:
            return "stalled";
        case Phase::GONE:
            return "gone";
        case Phase::FAILED:
            return "failed";
        case Phase::UNRECOGNISED:
            return "unrecognised";
    }
    return "failed";
}

const char *reply_kind_name(ReplyKind k) {
    return k == ReplyKind::STATUS ? "status" : "reply";
}

void Mat::set_info(const MatInfo &info) {
    if (info == info_) return;
    info_ = info;
    touch();
}

void Mat::set_phase(Phase p, std::optional<std::string> reason) {
    if (p == phase_ && reason == reason_) return;
    phase_ = p;
    reason_ = std::move(reason);
    touch();
}

bool Mat::check_stalled(uint64_t mono_us) {
    // Only a streaming mat that has had an image can stall. Adding to the old time, not
    // subtracting, avoids an unsigned wrap when mono_us is the earlier one.
    if (phase_ != Phase::STREAMING || !last_image_us_ || mono_us < *last_image_us_ + STALL_US)
        return false;
    set_phase(Phase::STALLED, "no image for " + std::to_string(STALL_US / 1000000) + " s");
    return true;
}

std::shared_ptr<const Image> Mat::add_image(const matimage::Frame &raw, matimage::Layout layout,
                                            uint64_t mono_us, uint64_t wall_us,
                                            const ImageText &text) {
    ++images_;
    fps_.add(mono_us);
    last_image_us_ = mono_us;
    if (phase_ != Phase::STREAMING) set_phase(Phase::STREAMING);
    // The new tare collects raw frames, so the old baseline does not leak into it. The frame that
    // completes it is already shown tared below.
    if (collecting_) {
        matimage::Frame sample = raw;
        collecting_->apply(sample);
        if (!collecting_->collecting()) {
            tare_ = TareBaseline{collecting_->baseline(), collecting_->wanted(), wall_us};
            collecting_.reset();
            ++tare_version_;
            touch();
        }
    }
    matimage::Frame f = raw;
    if (tare_) {
        const matimage::Frame &b = tare_->baseline;
        // Clamped at zero: 120 over a baseline of 100 gives 20, while 90 gives 0 and not 65526.
        for (int i = 0; i < matimage::CELLS; ++i)
            f[i] = f[i] > b[i] ? static_cast<uint16_t>(f[i] - b[i]) : 0;
    }
    auto img = std::make_shared<Image>();
    img->seq = ++seq_;
    img->time_us = wall_us;
    img->values = f;
    img->layout = layout;
    img->units = matimage::units_of_tared(f, tare_ ? &tare_->baseline : nullptr, cal_);
    img->metrics =
        matimage::compute_metrics(img->units, matimage::contact_threshold(cal_, threshold_), cal_);
    // Made once per image, after the fields it reads are filled, and then shared.
    if (text) img->json = std::make_shared<const std::string>(text(info_.name, *img));
    ring_.push_back(img);
    if (ring_.size() > IMAGE_RING) ring_.pop_front();
    return img;
}

void Mat::add_status(std::string_view raw_text) {
    std::string s = escape_text(raw_text);
    if (status_ != s) {
        status_ = std::move(s);
        touch();
    }
}

// Splits at carriage returns and drops empty pieces: "ok\r\rv2" gives "ok" and "v2". A last piece
// without one counts as a reply at once.
void Mat::add_reply(std::string_view raw_text, ReplyKind kind) {
    while (!raw_text.empty()) {
        size_t cr = raw_text.find('\r');
        if (cr != 0) {
            replies_.push_back(Reply{++reply_seq_, escape_text(raw_text.substr(0, cr)), kind});
            if (replies_.size() > REPLY_RING) replies_.pop_front();
            if (watcher_) watcher_->replied(*this, replies_.back());
        }
        if (cr == std::string_view::npos) break;
        raw_text.remove_prefix(cr + 1);
    }
}

// Zero turns the tare off and gives up a running collection. Otherwise the old baseline stays in
// force until the new one is complete.
void Mat::start_tare(size_t n) {
    if (n == 0) {
        collecting_.reset();
        if (tare_) ++tare_version_;
        tare_.reset();
    } else {
        collecting_ = std::make_unique<matimage::Tare>(std::min(n, matimage::Tare::MAX_FRAMES));
    }
    touch();
}

void Mat::restore_tare(const TareBaseline &t) {
    collecting_.reset();
    tare_ = t;
    ++tare_version_;
    touch();
}

const char *Mat::tare_state() const {
    if (collecting_) return "collecting";
    return tare_ ? "on" : "off";
}

size_t Mat::tare_frames() const {
    // During a collection this is the number wanted, even if an older baseline still applies.
    if (collecting_) return collecting_->wanted();
    return tare_ ? tare_->frames : 0;
}

std::optional<double> Mat::last_image_age_s(uint64_t mono_us) const {
    if (!last_image_us_) return std::nullopt;
    uint64_t t = *last_image_us_;
    // An image time later than mono_us counts as age 0.
    return mono_us > t ? static_cast<double>(mono_us - t) / 1e6 : 0.0;
}

std::shared_ptr<const Image> Mat::latest() const {
    return ring_.empty() ? nullptr : ring_.back();
}

std::vector<std::shared_ptr<const Image>> Mat::images_after(uint64_t after) const {
    std::vector<std::shared_ptr<const Image>> v;
    for (const auto &img : ring_)
        if (img->seq > after) v.push_back(img);
    return v;
}

std::vector<Reply> Mat::replies_after(uint64_t after) const {
    std::vector<Reply> v;
    for (const auto &r : replies_)
        if (r.seq > after) v.push_back(r);
    return v;
}

}  // namespace matd
