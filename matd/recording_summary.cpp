#include "recording_summary.h"

#include <cmath>

#include "unit_tare.h"

namespace matd {

void RecordingSummary::set_unit(const matimage::Calibration *cal, double contact_threshold,
                                const matimage::Frame *baseline) {
    cal_ = cal && cal->valid() ? *cal : matimage::Calibration();
    threshold_ = contact_threshold;
    baseline_.reset();
    if (baseline) baseline_ = *baseline;
}

matimage::Values RecordingSummary::units(const matimage::Frame &tared) const {
    return matimage::units_of_tared(tared, baseline_ ? &*baseline_ : nullptr, calibration());
}

void RecordingSummary::add(const matimage::Values &values, const matimage::Metrics &m, double t_s) {
    maps_.add(values);
    last_t_s_ = t_s;
    if (images_++ % stride_ != 0) return;
    RecordingSeries &s = series_;
    auto if_cop = [&](double v) { return m.has_cop ? std::optional<double>(v) : std::nullopt; };
    s.t_s.push_back(t_s);
    s.total.push_back(m.total);
    s.symmetry_pct.push_back(if_cop(m.si));
    s.cop_row.push_back(if_cop(m.cop_row));
    s.front_pct.push_back(if_cop(m.front_pct));
    if (s.t_s.size() < MAX_POINTS) return;
    // Full: keep every other point and take every other image from now on.
    auto halve = [](auto &v) {
        size_t k = 0;
        for (size_t i = 0; i < v.size(); i += 2)
            v[k++] = v[i];
        v.resize(k);
    };
    halve(s.t_s);
    halve(s.total);
    halve(s.symmetry_pct);
    halve(s.cop_row);
    halve(s.front_pct);
    stride_ *= 2;
}

void RecordScan::finish() {
    parser_.finish();
    complete_header();
}

void RecordScan::complete_header() {
    if (header_.finished()) return;
    header_.finish(header_error_);
    const matimage::RecordInfo &in = header_.info();
    summary.set_unit(in.cal(), in.contact_threshold, in.baseline ? &*in.baseline : nullptr);
}

void RecordScan::on_frame(const matimage::ParsedFrame &f) {
    // The header lines all come before the first image.
    complete_header();
    const matimage::RecordInfo &in = header_.info();
    offsets.add(f.offset);
    matimage::Values v = summary.units(f.values);
    summary.add(v, matimage::compute_metrics(v, in.contact_threshold, in.cal()),
                static_cast<double>(f.time_us) / 1e6);
}

void RecordScan::on_meta(std::string_view key, std::string_view value) {
    header_.take(key, value);  // after the header only meta grows (the "#end=" line)
}

}  // namespace matd
