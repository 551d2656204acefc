#include "recording_summary.h"

#include <cstring>

namespace matd {

void RecordingSummary::add(const matimage::Frame &values, const matimage::Metrics &m, double t_s,
                           const matimage::Calibration *cal) {
    maps_.add(matimage::to_units(values, cal));
    last_t_s_ = t_s;
    if (images_++ % stride_ != 0) return;
    t_.push_back(t_s);
    total_.push_back(m.total);
    si_.push_back(m.has_cop ? nlohmann::json(m.si) : nlohmann::json(nullptr));
    cop_row_.push_back(m.has_cop ? nlohmann::json(m.cop_row) : nlohmann::json(nullptr));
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
    stride_ *= 2;
}

nlohmann::json RecordingSummary::json() const {
    nlohmann::json peak = nlohmann::json::array(), mean = nlohmann::json::array();
    auto mean_values = maps_.mean();
    for (int i = 0; i < matimage::CELLS; ++i) {
        peak.push_back(maps_.peak()[i]);
        mean.push_back(std::round(mean_values[i] * 10) / 10);
    }
    return nlohmann::json{
        {"peak", std::move(peak)},
        {"mean", std::move(mean)},
        {"series", {{"t_s", t_}, {"total", total_}, {"symmetry_pct", si_}, {"cop_row", cop_row_}}}};
}

void RecordScan::feed(const char *data, size_t n) {
    // Line by line, so each image's line start is known when the parser hands it over.
    while (n > 0) {
        const char *nl = static_cast<const char *>(memchr(data, '\n', n));
        size_t part = nl ? static_cast<size_t>(nl - data) + 1 : n;
        parser_.feed(data, part);
        pos_ += part;
        if (nl) line_start_ = pos_;
        data += part;
        n -= part;
    }
}

void RecordScan::finish() {
    parser_.finish();
}

void RecordScan::on_frame(const matimage::ParsedFrame &f) {
    offsets.push_back(line_start_);
    summary.add(f.values,
                matimage::compute_metrics(f.values, static_cast<uint16_t>(threshold), cal),
                static_cast<double>(f.time_us) / 1e6, cal);
}

void RecordScan::on_meta(std::string_view key, std::string_view value) {
    std::string k(key);
    if (k == "end" || !meta.count(k)) meta[k] = std::string(value);
}

}  // namespace matd
