#include "recording_view.h"

#include <cmath>

#include "unit_tare.h"

namespace matd {

namespace {

// Map values to 0.01 of their unit: finer than any colour step, and a small answer.
json map_json(const matimage::Values &v) {
    json a = json::array();
    for (double x : v)
        a.push_back(std::round(x * 100) / 100);
    return a;
}

json or_null(bool has, double v) {
    return has ? json(v) : json(nullptr);
}

json delta_json(const matimage::MetricsDelta &d, bool calibrated) {
    return json{{"total", d.total},
                {"peak", d.peak},
                {"mean", d.mean},
                {"contact_cells", d.loaded},
                {"contact_area_cm2", or_null(calibrated, d.area_cm2)},
                {"left", d.left},
                {"right", d.right},
                {"front", d.front},
                {"rear", d.rear},
                {"cop", d.has_cop ? json{{"row", d.cop_row}, {"col", d.cop_col}} : json(nullptr)},
                {"symmetry_pct", or_null(d.has_cop, d.si)},
                {"front_pct", or_null(d.has_cop, d.front_pct)}};
}

}  // namespace

json recording_figures_json(const RecordingSummary &s) {
    matimage::RunSummary run = s.run();
    json j = summary_json(s);
    j["peak_metrics"] = metrics_json(run.peak_metrics);
    j["mean_metrics"] = metrics_json(run.mean_metrics);
    return j;
}

json recording_frames_json(const RecordingSummary &s, const FrameSlice &slice) {
    const matimage::Calibration *cal = s.calibration();
    json frames = json::array();
    for (const RecordedFrame &f : slice.frames) {
        matimage::Values v =
            matimage::units_of_tared(f.values, slice.baseline ? &*slice.baseline : nullptr, cal);
        json values = json::array();
        for (double x : v)
            values.push_back(cal ? std::round(x * 10) / 10 : x);
        frames.push_back(
            {{"index", f.index + 1},
             {"time_us", f.time_us},
             {"values", std::move(values)},
             {"metrics", metrics_json(matimage::compute_metrics(v, s.contact_threshold(), cal))}});
    }
    return json{{"from", slice.from + 1},
                {"total", slice.total},
                {"unit", s.unit()},
                {"frames", std::move(frames)}};
}

json comparison_json(const RecordingInfo &a, const RecordingSummary &sa, const RecordingInfo &b,
                     const RecordingSummary &sb, CompareBasis basis) {
    return comparison_json(a, sa.run(), b, sb.run(), sa.contact_threshold(), sa.calibration(),
                           basis);
}

json comparison_json(const RecordingInfo &a, const matimage::RunSummary &ra, const RecordingInfo &b,
                     const matimage::RunSummary &rb, double threshold,
                     const matimage::Calibration *cal, CompareBasis basis) {
    bool peak = basis == CompareBasis::PEAK;
    // Each side's figures as its own recording shows them; the maps' difference and the one
    // scale for both come from the library's comparison.
    const matimage::Values &ma = peak ? ra.peak : ra.mean, &mb = peak ? rb.peak : rb.mean;
    const matimage::Metrics &xa = peak ? ra.peak_metrics : ra.mean_metrics;
    const matimage::Metrics &xb = peak ? rb.peak_metrics : rb.mean_metrics;
    matimage::MapComparison c = matimage::compare_maps(ma, mb, threshold, cal);
    auto side = [](const RecordingInfo &i, const matimage::Values &m, const matimage::Metrics &x) {
        return json{
            {"id", i.id}, {"name", i.name}, {"map", map_json(m)}, {"metrics", metrics_json(x)}};
    };
    return json{
        {"unit", matimage::unit_name(cal)},
        {"basis", peak ? "peak" : "mean"},
        {"scale_max", c.scale_max},
        {"a", side(a, ma, xa)},
        {"b", side(b, mb, xb)},
        {"diff",
         {{"map", map_json(c.diff)}, {"max_abs", c.max_abs}, {"scale_max", c.diff_scale_max}}},
        {"delta", delta_json(matimage::metrics_delta(xa, xb), xa.calibrated)}};
}

json segment_range_json(const SegmentRange &s) {
    return json{{"id", s.id},
                {"recording", s.recording},
                {"label", s.label},
                {"from_s", s.from_s},
                {"to_s", s.to_s ? json(*s.to_s) : json(nullptr)}};
}

json strides_json(const matimage::Strides &s, bool calibrated) {
    const bool ok = s.status == matimage::StrideStatus::FOUND;
    const char *status = ok                                              ? "ok"
                         : s.status == matimage::StrideStatus::NO_RHYTHM ? "no-rhythm"
                         : s.status == matimage::StrideStatus::NO_LOAD   ? "no-load"
                                                                         : "too-short";
    auto n = [ok](double v) { return ok ? json(std::round(v * 1000) / 1000) : json(nullptr); };
    return json{{"status", status},
                {"period_s", n(s.period_s)},
                {"rhythm", n(s.rhythm)},
                {"count", ok ? json(s.count) : json(nullptr)},
                {"spanned", n(s.strides_spanned)},
                {"duration_mean_s", n(s.duration_mean_s)},
                {"duration_sd_s", n(s.duration_sd_s)},
                {"duration_cv_pct", n(s.duration_cv_pct)},
                {"peak_load_mean", n(s.peak_load_mean)},
                {"peak_load_cv_pct", n(s.peak_load_cv_pct)},
                {"load_unit", calibrated ? "N" : "raw"}};
}

matimage::LoadCheck load_check_of(const matimage::RideAnalysis &a, const CheckWeights &w) {
    // No rider's weight: nothing to compare with (a saddle alone is no ride).
    return a.load_check(w.rider_kg.value_or(0), w.saddle_kg.value_or(0));
}

matimage::RegionTable fitter_regions(const matimage::RideAnalysis &a) {
    matimage::RegionTable t = a.mean_regions();
    const matimage::RegionTable p = a.peak_regions();
    for (size_t i = 0; i < t.regions.size() && i < p.regions.size(); ++i)
        t.regions[i].peak = p.regions[i].peak;
    return t;
}

json analysis_json(const std::string &recording, const std::optional<SegmentRange> &segment,
                   const AnalysisQuery &q, const matimage::RideAnalysis &a, const CheckWeights &w) {
    const bool cal = a.calibrated();
    const char *load_unit = cal ? "N" : "raw";
    const double area = a.area_threshold() >= 0 ? a.area_threshold()
                                                : matimage::default_area_threshold(a.calibration());
    auto r1 = [](double v) { return std::round(v * 10) / 10; };
    const bool strides = a.stride_maps().strides() > 0;
    const matimage::Values ride_mean = a.ride_maps().mean();
    return json{{"recording", recording},
                {"segment", segment ? segment_range_json(*segment) : json(nullptr)},
                {"unit", matimage::unit_name(a.calibration())},
                {"from_s", q.from_s},
                {"to_s", q.to_s >= 0 ? json(q.to_s) : json(nullptr)},
                {"images", a.images()},
                {"duration_s", std::round(a.duration_s() * 1000) / 1000},
                {"load",
                 {{"mean", r1(a.load_mean())},
                  {"min", r1(a.load_min())},
                  {"max", r1(a.load_max())},
                  {"unit", load_unit}}},
                {"load_check", load_check_json(load_check_of(a, w), w.rider_kg, w.saddle_kg)},
                {"strides", strides_json(a.strides(), cal)},
                {"regions",
                 {{"mean", region_table_json(a.mean_regions(), area)},
                  {"peak", region_table_json(a.peak_regions(), area)}}},
                {"regions_basis", a.regions_over_strides() ? "strides" : "ride"},
                {"maps",
                 {{"mean", map_json(ride_mean)},
                  {"peak", map_json(a.ride_maps().peak())},
                  {"stride_mean", strides ? map_json(a.stride_maps().mean()) : json(nullptr)},
                  {"stride_peak", strides ? map_json(a.stride_maps().peak()) : json(nullptr)}}},
                {"scale_max", matimage::nice_scale_max(matimage::max_value(a.ride_maps().peak()))}};
}

}  // namespace matd
