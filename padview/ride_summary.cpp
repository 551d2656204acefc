#include "ride_summary.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>

#include "load_check.h"
#include "texts.h"
#include "unit_tare.h"

namespace padview {

using namespace matimage;

RideSummary::RideSummary(const SummaryOptions &o) : o_(o), info_(o.cal), tare_(o.tare) {}

void RideSummary::on_meta(std::string_view key, std::string_view value) {
    if (!second_ && !started_) info_.take(key, value);
}

void RideSummary::start() {
    started_ = true;
    std::string err;
    info_.finish(err);  // a calibration that does not build leaves the values raw
    const RecordInfo &info = info_.info();
    cal_ = info.cal() ? info.cal() : (o_.cal && o_.cal->valid() ? o_.cal : nullptr);
    contact_ = info.is_record && info.cal() == cal_ ? info.contact_threshold
                                                    : contact_threshold(cal_, o_.threshold);
    if (info.tare > 0 && info.baseline) file_base_ = *info.baseline;
    tared_ = o_.tare > 0 || (info.tare > 0 && info.baseline);
    if (o_.area_threshold < 0) o_.area_threshold = cal_ ? DEFAULT_AREA_KPA : DEFAULT_AREA_RAW;
}

bool RideSummary::take(const ParsedFrame &f, uint64_t index, uint64_t &t_us,
                       std::array<double, CELLS> &values) {
    if (!started_) start();
    Frame raw = f.values;
    if (index < o_.tare) {
        if (!second_) tare_.apply(raw);  // collects the baseline
        return false;
    }
    t_us = f.has_time ? f.time_us : index * UNTIMED_IMAGE_US;
    const Frame &own = tare_.baseline();  // zeros without --tare
    for (int i = 0; i < CELLS; ++i) {
        // The file's values had its baseline subtracted in raw values: add it back, then take
        // off the unloaded pressure (the file's baseline and our own tare's) in the unit shown.
        const double b = static_cast<double>(file_base_[i]);
        const double v = tared_ ? tared_value(raw[i] + b, b + own[i], cal_)
                         : cal_ ? cal_->kpa(raw[i])
                                : static_cast<double>(raw[i]);
        values[i] = v > contact_ ? v : 0.0;
    }
    return true;
}

void RideSummary::on_frame(const ParsedFrame &f) {
    const uint64_t index = seen_++;
    uint64_t t_us = 0;
    std::array<double, CELLS> v{};
    if (!take(f, index, t_us, v)) return;
    const double load = compute_regions(v, RegionGrid{1, 1}, 0.0, 0.0, cal_).total_load;
    if (second_) {
        stride_maps_.add(t_us, v);
        const std::vector<uint64_t> &marks = strides_.marks_us;
        if (marks.size() >= 2 && t_us >= marks.front() && t_us < marks.back()) {
            stride_load_sum_ += load;
            ++stride_images_;
        }
        return;
    }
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

void RideSummary::end_first_pass() {
    strides_ = find_strides(signal_);
    stride_maps_ = StrideMaps(strides_.status == StrideStatus::FOUND ? strides_.marks_us
                                                                     : std::vector<uint64_t>{});
    second_ = true;
    seen_ = 0;
}

void RideSummary::write_regions(FILE *out, const std::array<double, CELLS> &mean,
                                const std::array<double, CELLS> &peak) const {
    const RegionTable m = compute_regions(mean, o_.grid, 0.0, o_.area_threshold, cal_);
    const RegionTable p = compute_regions(peak, o_.grid, 0.0, o_.area_threshold, cal_);
    if (calibrated()) {
        fprintf(out, TXT_SUM_HEAD_KPA, o_.area_threshold);
    } else {
        fprintf(out, TXT_SUM_HEAD_RAW, o_.area_threshold);
    }
    static const char *const ROW_NAMES[] = TXT_SUM_ROW_NAMES;
    static const char *const COL_NAMES[] = TXT_SUM_COL_NAMES;
    for (size_t i = 0; i < m.regions.size(); ++i) {
        const RegionFigures &g = m.regions[i];
        char name[48], rows[16], cols[16];
        if (o_.grid.rows == 3 && o_.grid.cols == 3) {
            snprintf(name, sizeof name, TXT_SUM_REGION_NAME, ROW_NAMES[g.row_band],
                     COL_NAMES[g.col_band]);
        } else {
            snprintf(name, sizeof name, TXT_SUM_REGION_NUMBER, g.row_band + 1, g.col_band + 1);
        }
        snprintf(rows, sizeof rows, TXT_SUM_SPAN, g.first_row, g.last_row);
        snprintf(cols, sizeof cols, TXT_SUM_SPAN, g.first_col, g.last_col);
        fprintf(out, TXT_SUM_ROW, name, rows, cols, g.load, g.share_pct, g.mean, p.regions[i].peak,
                g.contact_area, g.above_area);
    }
}

void RideSummary::write(FILE *out, std::string_view name) const {
    fprintf(out, TXT_SUM_RIDE, std::string(name).c_str());
    if (images_ == 0) {
        fputs(TXT_SUM_NO_IMAGES, out);
        return;
    }
    const char *load_unit = calibrated() ? "N" : "raw";
    fprintf(out, TXT_SUM_IMAGES, images_, static_cast<double>(last_us_ - first_us_) * 1e-6,
            unit_name(cal_));
    if (o_.tare > 0) fprintf(out, TXT_SUM_TARED, o_.tare);
    if (signal_.truncated()) fprintf(out, TXT_SUM_TRUNCATED, MAX_SAMPLES);
    fputc('\n', out);
    const double mean_load = load_sum_ / static_cast<double>(images_);
    fprintf(out, TXT_SUM_LOAD, mean_load, load_unit, load_min_, load_unit, load_max_, load_unit);

    // The load check takes the mean over the complete strides when there are any.
    const bool over_strides = strides_.status == StrideStatus::FOUND && stride_images_ > 0;
    const double measured =
        over_strides ? stride_load_sum_ / static_cast<double>(stride_images_) : mean_load;
    if (o_.rider_kg < 0 && o_.saddle_kg < 0) {
        fputs(TXT_SUM_NO_WEIGHT, out);
    } else {
        const LoadCheck c = check_load(measured, calibrated(), std::max(o_.rider_kg, 0.0),
                                       std::max(o_.saddle_kg, 0.0));
        char verdict[64];
        switch (c.verdict) {
            case LoadVerdict::AGREES:
                snprintf(verdict, sizeof verdict, TXT_SUM_AGREES, LOAD_TOLERANCE_PCT);
                break;
            case LoadVerdict::LOW:
                snprintf(verdict, sizeof verdict, TXT_SUM_LOW, LOAD_TOLERANCE_PCT);
                break;
            case LoadVerdict::HIGH:
                snprintf(verdict, sizeof verdict, TXT_SUM_HIGH, LOAD_TOLERANCE_PCT);
                break;
            case LoadVerdict::NO_WEIGHT:
                verdict[0] = '\0';
                fputs(TXT_SUM_BAD_WEIGHT, out);
                break;
            case LoadVerdict::UNCALIBRATED:
                verdict[0] = '\0';
                fputs(TXT_SUM_UNCALIBRATED, out);
                break;
        }
        if (verdict[0]) {
            fprintf(out, TXT_SUM_CHECK, std::max(o_.rider_kg, 0.0), std::max(o_.saddle_kg, 0.0),
                    c.expected_n, c.measured_n, c.deviation_pct, verdict);
        }
    }

    switch (strides_.status) {
        case StrideStatus::FOUND:
            fprintf(out, TXT_SUM_STRIDES, strides_.count, strides_.strides_spanned,
                    strides_.period_s, 1.0 / strides_.period_s, strides_.rhythm);
            fprintf(out, TXT_SUM_STRIDE_SPREAD, strides_.duration_mean_s, strides_.duration_sd_s,
                    strides_.duration_cv_pct, strides_.peak_load_mean, load_unit,
                    strides_.peak_load_cv_pct);
            break;
        case StrideStatus::NO_RHYTHM:
            fputs(TXT_SUM_NO_RHYTHM, out);
            break;
        case StrideStatus::TOO_SHORT:
            fprintf(out, TXT_SUM_TOO_SHORT, 2.0 * StrideLimits{}.max_period_s);
            break;
        case StrideStatus::NO_LOAD:
            fputs(TXT_SUM_NO_LOAD, out);
            break;
    }

    if (over_strides && stride_maps_.strides() > 0) {
        fprintf(out, TXT_SUM_REGIONS_STRIDES, o_.grid.rows, o_.grid.cols, stride_maps_.strides());
        write_regions(out, stride_maps_.mean(), stride_maps_.peak());
    } else {
        fprintf(out, TXT_SUM_REGIONS_RIDE, o_.grid.rows, o_.grid.cols);
        write_regions(out, ride_.mean(), ride_.peak());
    }
}

}  // namespace padview
