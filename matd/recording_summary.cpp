#include "recording_summary.h"

#include <cmath>

namespace matd {

void RecordingSummary::set_unit(const matimage::Calibration *cal, double contact_threshold) {
    cal_ = cal && cal->valid() ? *cal : matimage::Calibration();
    threshold_ = contact_threshold;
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

nlohmann::json RecordingSummary::json() const {
    using nlohmann::json;
    json peak = json::array(), mean = json::array();
    auto mean_values = maps_.mean();
    for (int i = 0; i < matimage::CELLS; ++i) {
        peak.push_back(maps_.peak()[i]);
        mean.push_back(std::round(mean_values[i] * 10) / 10);
    }
    auto optional = [](const std::vector<std::optional<double>> &v) {
        json a = json::array();
        for (const auto &x : v)
            a.push_back(x ? json(*x) : json(nullptr));
        return a;
    };
    const RecordingSeries &s = series_;
    bool cal = calibration() != nullptr;
    return json{{"unit", unit()},
                {"peak", std::move(peak)},
                {"mean", std::move(mean)},
                {"scale_max", matimage::nice_scale_max(matimage::max_value(maps_.peak()))},
                {"series",
                 {{"t_s", s.t_s},
                  {"total", s.total},
                  {"symmetry_pct", optional(s.symmetry_pct)},
                  {"cop_row", optional(s.cop_row)},
                  {"front_pct", optional(s.front_pct)}}},
                {"series_units",
                 {{"t_s", "s"},
                  {"total", cal ? "N" : "raw"},
                  {"symmetry_pct", "%"},
                  {"cop_row", "row"},
                  {"front_pct", "%"}}}};
}

void RecordScan::finish() {
    parser_.finish();
    complete_header();
}

void RecordScan::complete_header() {
    if (header_.finished()) return;
    header_.finish(header_error_);
    summary.set_unit(header_.info().cal(), header_.info().contact_threshold);
}

void RecordScan::on_frame(const matimage::ParsedFrame &f) {
    // The header lines all come before the first image.
    complete_header();
    const matimage::RecordInfo &in = header_.info();
    offsets.add(f.offset);
    matimage::Values v = matimage::to_units(f.values, in.cal());
    summary.add(v, matimage::compute_metrics(v, in.contact_threshold, in.cal()),
                static_cast<double>(f.time_us) / 1e6);
}

void RecordScan::on_meta(std::string_view key, std::string_view value) {
    header_.take(key, value);  // after the header only meta grows (the "#end=" line)
}

}  // namespace matd
