// A recording's figures as matd's API gives them are the image library's own for the same
// frames: a small record file with a calibration is read back as matd reads it, and every map,
// metric and difference is checked against the library computing it from the frames directly.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "recording_summary.h"
#include "recording_view.h"
#include "unit_tare.h"

namespace {

using namespace matd;
using matimage::Frame;
using matimage::Values;

matimage::Calibration calibration() {
    matimage::Calibration c;
    std::string err;
    EXPECT_TRUE(c.set({{0, 0}, {100, 20}, {1000, 200}}, 12.5, 10, err)) << err;
    return c;
}

// A rider on the rear half, moving; a little noise elsewhere.
std::vector<Frame> rides(int n, int shift) {
    std::vector<Frame> v;
    for (int k = 0; k < n; ++k) {
        Frame f{};
        for (int r = 0; r < matimage::ROWS; ++r)
            for (int c = 0; c < matimage::COLS; ++c)
                f[r * matimage::COLS + c] = static_cast<uint16_t>(
                    r >= 12 + shift && r < 24 && c > 2 && c < 13 ? 150 + 40 * k + 9 * r + 5 * c
                                                                 : (r + c + k) % 3);
        v.push_back(f);
    }
    return v;
}

// The tare every fixture recording was taken less: the frames below are tared, and shown less
// the baseline's pressure.
Frame baseline() {
    Frame b{};
    for (int i = 0; i < matimage::CELLS; ++i)
        b[i] = static_cast<uint16_t>(20 + i % 7);
    return b;
}

Values units(const Frame &tared, const matimage::Calibration *cal) {
    Frame b = baseline();
    return matimage::units_of_tared(tared, &b, cal);
}

struct Read {
    RecordingInfo info;
    RecordingSummary summary;
};

// Written as matd writes a recording, read back as matd reads a file of an earlier run.
Read write_and_scan(const std::vector<Frame> &frames, const matimage::Calibration *cal,
                    const std::string &id) {
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    matimage::RecordWriter w(f);
    matimage::RecordHeader h;
    h.start = "2026-12-19T10:00:00Z";
    h.calibration = cal;
    h.tare = 10;
    w.set_header(h);
    w.write_baseline(baseline());
    for (size_t k = 0; k < frames.size(); ++k)
        w.write_frame(40000 * k, frames[k], matimage::Layout::A);
    fclose(f);
    RecordScan scan;
    scan.feed(buf, len);
    scan.finish();
    free(buf);
    Read r;
    r.info.id = id;
    r.info.name = "ride " + id;
    r.summary = scan.summary;
    return r;
}

// What the library makes of the frames without matd.
matimage::RunSummary library_run(const std::vector<Frame> &frames, const matimage::Calibration *cal,
                                 double threshold) {
    matimage::RunMaps maps;
    for (const Frame &f : frames)
        maps.add(units(f, cal));
    return maps.summary(threshold, cal);
}

// Maps go out rounded (to 0.1 at most): a cell may differ from the library's by half of that.
void expect_map(const json &got, const Values &want, const char *what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < want.size(); ++i)
        ASSERT_NEAR(got[i].get<double>(), want[i], 0.0501) << what << " cell " << i;
}

TEST(RecordingFigures, MapsMetricsScaleAndSeriesAreTheLibrarysInTheFilesUnit) {
    matimage::Calibration cal = calibration();
    auto frames = rides(5, 0);
    Read r = write_and_scan(frames, &cal, "a");
    ASSERT_TRUE(r.summary.calibration());
    double threshold = matimage::contact_threshold(&cal);
    EXPECT_EQ(r.summary.contact_threshold(), threshold);
    matimage::RunSummary lib = library_run(frames, &cal, threshold);

    json j = recording_figures_json(r.summary);
    EXPECT_EQ(j["unit"], "kPa");
    expect_map(j["peak"], lib.peak, "peak");
    expect_map(j["mean"], lib.mean, "mean");
    EXPECT_EQ(j["peak_metrics"], metrics_json(lib.peak_metrics));
    EXPECT_EQ(j["mean_metrics"], metrics_json(lib.mean_metrics));
    EXPECT_EQ(j["mean_metrics"]["units"],
              json::parse(R"({"pressure":"kPa","load":"N","area":"cm²"})"));
    EXPECT_EQ(j["scale_max"], matimage::nice_scale_max(matimage::max_value(lib.peak)));
    EXPECT_GE(j["scale_max"].get<double>(), j["peak_metrics"]["peak"].get<double>());
    EXPECT_EQ(j["series_units"]["total"], "N");
    ASSERT_EQ(j["series"]["total"].size(), frames.size());
    for (size_t k = 0; k < frames.size(); ++k) {
        auto m = matimage::compute_metrics(units(frames[k], &cal), threshold, &cal);
        EXPECT_DOUBLE_EQ(j["series"]["total"][k].get<double>(), m.total) << k;
        EXPECT_DOUBLE_EQ(j["series"]["front_pct"][k].get<double>(), m.front_pct) << k;
    }

    // Without a calibration: raw values and raw figures, no area.
    Read raw = write_and_scan(frames, nullptr, "r");
    json jr = recording_figures_json(raw.summary);
    EXPECT_EQ(jr["unit"], "raw");
    EXPECT_EQ(jr["series_units"]["total"], "raw");
    EXPECT_TRUE(jr["peak_metrics"]["contact_area_cm2"].is_null());
    EXPECT_EQ(
        jr["peak_metrics"],
        metrics_json(library_run(frames, nullptr, raw.summary.contact_threshold()).peak_metrics));
}

TEST(RecordingFigures, FramesCountFromOneAndCarryTheirValuesAndMetricsInUnit) {
    matimage::Calibration cal = calibration();
    auto frames = rides(4, 1);
    Read r = write_and_scan(frames, &cal, "a");
    // The API's from=2 is the slice from position 1, as the recorder hands it over.
    FrameSlice s;
    s.from = 1;
    s.total = frames.size();
    s.baseline = baseline();
    for (uint64_t k = 1; k < 3; ++k)
        s.frames.push_back(RecordedFrame{k, 40000 * k, frames[k]});
    json j = recording_frames_json(r.summary, s);
    EXPECT_EQ(j["from"], 2);
    EXPECT_EQ(j["total"], 4);
    EXPECT_EQ(j["unit"], "kPa");
    ASSERT_EQ(j["frames"].size(), 2u);
    for (size_t k = 0; k < 2; ++k) {
        const json &f = j["frames"][k];
        EXPECT_EQ(f["index"], k + 2);
        Values v = units(frames[k + 1], &cal);
        for (int i = 0; i < matimage::CELLS; ++i)
            ASSERT_NEAR(f["values"][i].get<double>(), v[i], 0.05) << i;
        EXPECT_EQ(f["metrics"],
                  metrics_json(matimage::compute_metrics(v, r.summary.contact_threshold(), &cal)));
    }
}

TEST(RecordingFigures, ComparisonIsBMinusAOnOneScaleWithEachSidesOwnFigures) {
    matimage::Calibration cal = calibration();
    auto fa = rides(3, 0), fb = rides(6, 2);
    Read a = write_and_scan(fa, &cal, "a"), b = write_and_scan(fb, &cal, "b");
    double t = a.summary.contact_threshold();
    for (CompareBasis basis : {CompareBasis::MEAN, CompareBasis::PEAK}) {
        bool peak = basis == CompareBasis::PEAK;
        matimage::RunSummary la = library_run(fa, &cal, t), lb = library_run(fb, &cal, t);
        const Values &ma = peak ? la.peak : la.mean, &mb = peak ? lb.peak : lb.mean;
        const matimage::Metrics &xa = peak ? la.peak_metrics : la.mean_metrics;
        const matimage::Metrics &xb = peak ? lb.peak_metrics : lb.mean_metrics;
        matimage::MapComparison lib = matimage::compare_maps(ma, mb, t, &cal);

        json j = comparison_json(a.info, a.summary, b.info, b.summary, basis);
        EXPECT_EQ(j["basis"], peak ? "peak" : "mean");
        EXPECT_EQ(j["unit"], "kPa");
        EXPECT_EQ(j["a"]["id"], "a");
        EXPECT_EQ(j["b"]["name"], "ride b");
        expect_map(j["a"]["map"], ma, "a");
        expect_map(j["b"]["map"], mb, "b");
        expect_map(j["diff"]["map"], lib.diff, "diff");
        EXPECT_DOUBLE_EQ(j["diff"]["max_abs"].get<double>(), lib.max_abs);
        EXPECT_DOUBLE_EQ(j["scale_max"].get<double>(), lib.scale_max);
        EXPECT_EQ(j["a"]["metrics"], metrics_json(xa));
        EXPECT_EQ(j["b"]["metrics"], metrics_json(xb));
        EXPECT_DOUBLE_EQ(j["delta"]["total"].get<double>(), xb.total - xa.total);
        EXPECT_DOUBLE_EQ(j["delta"]["front_pct"].get<double>(), xb.front_pct - xa.front_pct);
        EXPECT_EQ(j["delta"]["contact_cells"], xb.loaded - xa.loaded);
        EXPECT_DOUBLE_EQ(j["delta"]["cop"]["row"].get<double>(), xb.cop_row - xa.cop_row);
    }
    // A recording against itself: nothing differs.
    json same = comparison_json(a.info, a.summary, a.info, a.summary, CompareBasis::MEAN);
    EXPECT_EQ(same["diff"]["max_abs"], 0.0);
    EXPECT_EQ(same["delta"]["total"], 0.0);
}

}  // namespace
