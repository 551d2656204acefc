/*
 * Turns a recording, read twice, into load figures, strides and maps. In the first pass the header
 * settles the unit and thresholds at the first image, and each accepted image adds to the load
 * signal and the ride's maps. The strides found between the passes then decide which images of the
 * second pass count. Both passes go through the same tare, range and threshold steps, so they must
 * see the same input from its start. An object serves one recording, as nothing takes it back to
 * the first pass.
 */
#include "ride_analysis.h"

#include <errno.h>

#include <algorithm>

#include "unit_tare.h"

namespace matimage {

RideAnalysis::RideAnalysis(const RideOptions &o) : o_(o), info_(o.cal), tare_(o.tare) {}

// Metadata after the first image comes too late, as start() has already fixed the calibration and
// thresholds; the second pass repeats the header and must not feed it in again.
void RideAnalysis::on_meta(std::string_view key, std::string_view value) {
    if (!second_ && !started_) info_.take(key, value);
}

void RideAnalysis::start() {
    started_ = true;
    std::string err;
    info_.finish(err);  // a calibration that does not build leaves the values raw
    const RecordInfo &info = info_.info();
    const Calibration *given = o_.any_file && o_.cal && o_.cal->valid() ? o_.cal : nullptr;
    cal_ = info.cal() ? info.cal() : given;
    // The record's threshold is used only while the values stay in the record's own unit. When the
    // options' calibration turns a raw record into kPa, a raw threshold would not fit, so one is
    // derived for cal_.
    contact_ = info.is_record && info.cal() == cal_ ? info.contact_threshold
                                                    : contact_threshold(cal_, o_.threshold);
    if (info.tare > 0 && info.baseline) file_base_ = *info.baseline;
    tared_ = o_.tare > 0 || (info.tare > 0 && info.baseline);
    if (o_.area_threshold < 0) o_.area_threshold = default_area_threshold(cal_);
}

bool RideAnalysis::take(const ParsedFrame &f, uint64_t index, uint64_t &t_us,
                        std::array<double, CELLS> &values) {
    if (!started_) start();
    Frame raw = f.values;
    t_us = f.has_time ? f.time_us : index * UNTIMED_IMAGE_US;
    if (index == 0) origin_us_ = t_us;
    // Tare images are counted from the start of the recording, before the range is looked at, so a
    // range that begins later still gets its baseline.
    if (index < o_.tare) {
        if (!second_) tare_.apply(raw);  // collects the baseline
        return false;
    }
    // A time before the first image's (a file's times may go back) counts as 0.
    const double at_s = t_us > origin_us_ ? static_cast<double>(t_us - origin_us_) * 1e-6 : 0.0;
    // Both ends are included: untimed input without a tare, from 1 to 2 s, yields images 25 to 50,
    // which is 26 images.
    if (at_s < o_.from_s || (o_.to_s >= 0 && at_s > o_.to_s)) return false;
    const Frame &own = tare_.baseline();  // zeros without a tare of our own
    for (int i = 0; i < CELLS; ++i) {
        // The file's values had its baseline subtracted in raw values: add it back, then take
        // off the unloaded pressure (the file's baseline and our own tare's) in the unit shown.
        const double b = static_cast<double>(file_base_[i]);
        // A stored 300 with a file baseline of 50 and an own tare of 10 is passed on as a reading
        // of 350 and an unloaded value of 60.
        const double v = tared_ ? tared_value(raw[i] + b, b + own[i], cal_)
                         : cal_ ? cal_->kpa(raw[i])
                                : static_cast<double>(raw[i]);
        values[i] = v > contact_ ? v : 0.0;
    }
    return true;
}

void RideAnalysis::on_frame(const ParsedFrame &f) {
    const uint64_t index = seen_++;
    uint64_t t_us = 0;
    std::array<double, CELLS> v{};
    if (!take(f, index, t_us, v)) return;
    // A single region covers the whole mat, and its total is the image's load. The contact
    // threshold can be 0 because take() has already zeroed the cells that do not exceed it.
    const double load = compute_regions(v, RegionGrid{1, 1}, 0.0, 0.0, cal_).total_load;
    if (second_) {
        stride_maps_.add(t_us, v);
        const std::vector<uint64_t> &marks = strides_.marks_us;
        // An image at the last mark would begin a further, incomplete stride, so the span stops
        // just before it.
        if (marks.size() >= 2 && t_us >= marks.front() && t_us < marks.back()) {
            stride_load_sum_ += load;
            ++stride_images_;
        }
        return;
    }
    // The first image seeds the extremes; starting from 0, the lowest load could never rise above
    // 0.
    if (images_ == 0) {
        first_us_ = t_us;
        load_min_ = load_max_ = load;
    }
    last_us_ = std::max(last_us_, t_us);  // a file's times may go back: the span is to the latest
    ++images_;
    load_sum_ += load;
    load_min_ = std::min(load_min_, load);
    load_max_ = std::max(load_max_, load);
    signal_.add(t_us, load);
    ride_.add(v);
}

void RideAnalysis::end_first_pass() {
    strides_ = find_strides(signal_);
    stride_maps_ = StrideMaps(strides_.status == StrideStatus::FOUND ? strides_.marks_us
                                                                     : std::vector<uint64_t>{});
    second_ = true;
    // Counting restarts so that the second pass skips the same tare images and gives untimed
    // images the same times as before.
    seen_ = 0;
}

double RideAnalysis::measured_load() const {
    return over_strides() ? stride_load_sum_ / static_cast<double>(stride_images_) : load_mean();
}

LoadCheck RideAnalysis::load_check(double rider_kg, double saddle_kg) const {
    return check_load(measured_load(), calibrated(), std::max(rider_kg, 0.0),
                      std::max(saddle_kg, 0.0));
}

std::array<double, CELLS> RideAnalysis::mean_map() const {
    return regions_over_strides() ? stride_maps_.mean() : ride_.mean();
}

std::array<double, CELLS> RideAnalysis::peak_map() const {
    return regions_over_strides() ? stride_maps_.peak() : ride_.peak();
}

RegionTable RideAnalysis::mean_regions() const {
    // Images were cut at the contact threshold before they entered the map, so a cell whose
    // average falls below that threshold still counts as loaded.
    return compute_regions(mean_map(), o_.grid, 0.0, o_.area_threshold, cal_);
}

RegionTable RideAnalysis::peak_regions() const {
    return compute_regions(peak_map(), o_.grid, 0.0, o_.area_threshold, cal_);
}

bool analyse_passes(RideAnalysis &a, const std::function<bool(StreamParser &)> &pass) {
    for (int i = 0; i < 2; ++i) {
        StreamParser parser(a);
        if (!pass(parser)) return false;
        // finish() may still deliver a last image, so it has to come before the strides are
        // sought.
        parser.finish();
        if (i == 0) a.end_first_pass();
    }
    return true;
}

// Reads from the stream's current position and does not finish the parser; the caller rewinds
// before a second pass.
int feed_stream(FILE *in, StreamParser &p) {
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, in)) > 0)
        p.feed(buf, n);
    return ferror(in) ? errno : 0;
}

void analyse_text(RideAnalysis &a, std::string_view text) {
    analyse_passes(a, [text](StreamParser &p) {
        p.feed(text.data(), text.size());
        return true;
    });
}

}  // namespace matimage
