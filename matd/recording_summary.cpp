#include "recording_summary.h"

#include <cmath>

namespace matd {

void RecordingSummary::add(const matimage::Values &values, const matimage::Metrics &m, double t_s) {
    maps_.add(values);
    last_t_s_ = t_s;
    if (images_++ % stride_ != 0) return;
    t_.push_back(t_s);
    total_.push_back(m.total);
    si_.push_back(m.has_cop ? nlohmann::json(m.si) : nlohmann::json(nullptr));
    cop_row_.push_back(m.has_cop ? nlohmann::json(m.cop_row) : nlohmann::json(nullptr));
    front_pct_.push_back(m.has_cop ? nlohmann::json(m.front_pct) : nlohmann::json(nullptr));
    if (t_.size() < MAX_POINTS) return;
    // Full: keep every other point and take every other image from now on.
    auto halve = [](auto &v) {
        size_t k = 0;
        for (size_t i = 0; i < v.size(); i += 2)
            v[k++] = v[i];
        v.resize(k);
    };
    halve(t_);
    halve(total_);
    halve(si_);
    halve(cop_row_);
    halve(front_pct_);
    stride_ *= 2;
}

nlohmann::json RecordingSummary::json() const {
    nlohmann::json peak = nlohmann::json::array(), mean = nlohmann::json::array();
    auto mean_values = maps_.mean();
    for (int i = 0; i < matimage::CELLS; ++i) {
        peak.push_back(maps_.peak()[i]);
        mean.push_back(std::round(mean_values[i] * 10) / 10);
    }
    return nlohmann::json{{"peak", std::move(peak)},
                          {"mean", std::move(mean)},
                          {"series",
                           {{"t_s", t_},
                            {"total", total_},
                            {"symmetry_pct", si_},
                            {"cop_row", cop_row_},
                            {"front_pct", front_pct_}}}};
}

void RecordScan::finish() {
    parser_.finish();
    complete_header();
}

void RecordScan::complete_header() {
    if (!header_.finished()) header_.finish(header_error_);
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
    if (!header_.finished()) header_.take(key, value);
}

}  // namespace matd
