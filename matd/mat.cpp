#include "mat.h"

#include "pad_output.h"

namespace matd {

const char *phase_name(Phase p) {
    switch (p) {
        case Phase::PROBING:
            return "probing";
        case Phase::STREAMING:
            return "streaming";
        case Phase::GONE:
            return "gone";
        case Phase::FAILED:
            return "failed";
    }
    return "failed";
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

std::shared_ptr<const Image> Mat::add_image(const matimage::Frame &raw, matimage::Layout layout,
                                            uint64_t mono_us, uint64_t wall_us,
                                            const ImageText &text) {
    ++images_;
    fps_.add(mono_us);
    last_image_us_ = mono_us;
    if (phase_ != Phase::STREAMING) set_phase(Phase::STREAMING);
    matimage::Frame f = raw;
    if (tare_) {
        bool was_collecting = tare_->collecting();
        bool ready = tare_->apply(f);
        if (was_collecting && !tare_->collecting()) touch();
        if (!ready) return nullptr;
    }
    auto img = std::make_shared<Image>();
    img->seq = ++seq_;
    img->time_us = wall_us;
    img->values = f;
    img->layout = layout;
    img->metrics = matimage::compute_metrics(f, threshold_, cal_);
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

void Mat::add_reply(std::string_view raw_text) {
    replies_.push_back(Reply{++reply_seq_, escape_text(raw_text)});
    if (replies_.size() > REPLY_RING) replies_.pop_front();
}

void Mat::start_tare(size_t n) {
    if (n == 0)
        tare_.reset();
    else
        tare_ = std::make_unique<matimage::Tare>(std::min(n, matimage::Tare::MAX_FRAMES));
    touch();
}

std::string Mat::tare_state() const {
    if (!tare_) return "off";
    return tare_->collecting() ? "collecting" : "on";
}

std::optional<double> Mat::last_image_age_s(uint64_t mono_us) const {
    if (!last_image_us_) return std::nullopt;
    uint64_t t = *last_image_us_;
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
