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
    bool peak = basis == CompareBasis::PEAK;
    // Each side's figures as its own recording shows them; the maps' difference and the one
    // scale for both come from the library's comparison.
    matimage::RunSummary ra = sa.run(), rb = sb.run();
    const matimage::Values &ma = peak ? ra.peak : ra.mean, &mb = peak ? rb.peak : rb.mean;
    const matimage::Metrics &xa = peak ? ra.peak_metrics : ra.mean_metrics;
    const matimage::Metrics &xb = peak ? rb.peak_metrics : rb.mean_metrics;
    matimage::MapComparison c =
        matimage::compare_maps(ma, mb, sa.contact_threshold(), sa.calibration());
    auto side = [](const RecordingInfo &i, const matimage::Values &m, const matimage::Metrics &x) {
        return json{
            {"id", i.id}, {"name", i.name}, {"map", map_json(m)}, {"metrics", metrics_json(x)}};
    };
    return json{
        {"unit", sa.unit()},
        {"basis", peak ? "peak" : "mean"},
        {"scale_max", c.scale_max},
        {"a", side(a, ma, xa)},
        {"b", side(b, mb, xb)},
        {"diff",
         {{"map", map_json(c.diff)}, {"max_abs", c.max_abs}, {"scale_max", c.diff_scale_max}}},
        {"delta", delta_json(matimage::metrics_delta(xa, xb), xa.calibrated)}};
}

}  // namespace matd
