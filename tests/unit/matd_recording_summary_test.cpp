// A recording's summary as matd builds it while recording and from the file read back: the same
// maps, figures and series as the image library gives for the same frames, in the file's unit.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "json_view.h"
#include "metrics.h"
#include "record_file.h"
#include "recording_summary.h"
#include "unit_tare.h"

namespace {

using namespace matimage;

// Image k: a seat-bone pair that moves back and grows, a nose, and tared noise below 0.8 kPa.
Frame image(int k) {
    Frame f{};
    for (int c = 3; c < 7; ++c)
        f[(18 + k) * COLS + c] = static_cast<uint16_t>(1000 + 300 * k);
    for (int c = 9; c < 13; ++c)
        f[(18 + k) * COLS + c] = 900;
    f[6 * COLS + 7] = f[6 * COLS + 8] = 400;
    f[0] = 50;  // 0.5 kPa: noise
    return f;
}

struct File {
    std::string text;
    std::vector<Frame> frames;
};

File record(const Calibration *cal, int n, const Frame &baseline = Frame{}) {
    char *buf = nullptr;
    size_t len = 0;
    FILE *mem = open_memstream(&buf, &len);
    RecordWriter w(mem);
    RecordHeader h;
    h.tare = 5;
    h.calibration = cal;
    w.set_header(h);
    w.write_baseline(baseline);
    File f;
    for (int k = 0; k < n; ++k) {
        f.frames.push_back(image(k));
        w.write_status("Bild OK");
        w.write_frame(40000u * k, f.frames.back(), Layout::A);
    }
    w.write_meta("end", "2026-12-19T10:00:00Z");
    fclose(mem);
    f.text.assign(buf, len);
    free(buf);
    return f;
}

TEST(RecordScan, SummaryInTheFilesUnitEqualsTheLibrarysForTheSameFrames) {
    Calibration cal;
    std::string err;
    // Steep at light pressure, so a tare in raw values would read differently from one in kPa.
    ASSERT_TRUE(cal.set({{0, 0}, {300, 1}, {4000, 40}}, 20, 25, err)) << err;
    Frame base{};
    for (int c = 0; c < COLS; ++c)
        base[18 * COLS + c] = base[19 * COLS + c] = 240;
    const File file = record(&cal, 4, base);
    // Read back in chunks, with no calibration given: the file brings its own.
    matd::RecordScan scan;
    for (size_t i = 0; i < file.text.size(); i += 777)
        scan.feed(file.text.data() + i, std::min<size_t>(777, file.text.size() - i));
    scan.finish();
    EXPECT_EQ(scan.header_error(), "");
    EXPECT_EQ(scan.info().unit, "kPa");
    EXPECT_EQ(scan.info().meta.at("end"), "2026-12-19T10:00:00Z");
    ASSERT_EQ(scan.offsets.size(), 4u);
    for (size_t k = 0; k < 4; ++k) {  // each mark is its image's line, numbered from 1
        matd::FrameIndex::Place at = scan.offsets.locate(k);
        EXPECT_EQ(at.skip, 0u);
        EXPECT_EQ(file.text.compare(at.offset, 2, std::to_string(k + 1) + ","), 0) << k;
    }

    RunMaps want;
    std::vector<Metrics> each;
    for (const Frame &f : file.frames) {
        Values v = units_of_tared(f, &base, &cal);
        EXPECT_EQ(scan.summary.units(f), v);  // as the frames of the API show them
        want.add(v);
        each.push_back(compute_metrics(v, DEFAULT_CONTACT_KPA, &cal));
    }
    RunSummary got = scan.summary.run(), lib = want.summary(DEFAULT_CONTACT_KPA, &cal);
    EXPECT_EQ(got.peak, lib.peak);
    EXPECT_EQ(got.mean, lib.mean);
    EXPECT_EQ(got.peak_metrics.loaded, lib.peak_metrics.loaded);
    EXPECT_DOUBLE_EQ(got.peak_metrics.total, lib.peak_metrics.total);
    EXPECT_DOUBLE_EQ(got.mean_metrics.front_pct, lib.mean_metrics.front_pct);
    EXPECT_DOUBLE_EQ(got.scale_max, 20);                    // peak 17.9 kPa
    EXPECT_EQ(got.peak_metrics.loaded, 4 * 4 + 4 * 4 + 2);  // the noise cell stays out
    const matd::RecordingSeries &s = scan.summary.series();
    ASSERT_EQ(s.front_pct.size(), 4u);
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_DOUBLE_EQ(s.t_s[k], 0.04 * k);
        EXPECT_DOUBLE_EQ(s.total[k], each[k].total);  // N
        ASSERT_TRUE(s.front_pct[k].has_value());
        EXPECT_DOUBLE_EQ(*s.front_pct[k], each[k].front_pct);
        EXPECT_DOUBLE_EQ(*s.cop_row[k], each[k].cop_row);
    }
    nlohmann::json j = matd::summary_json(scan.summary);
    EXPECT_EQ(j["unit"], "kPa");
    EXPECT_EQ(j["scale_max"], 20.0);
    EXPECT_EQ(j["series_units"]["total"], "N");
    EXPECT_EQ(j["series"]["front_pct"].size(), 4u);
}

TEST(RecordScan, RawFileAndSeriesThatHalveWhenFull) {
    const File file = record(nullptr, 3);
    matd::RecordScan scan;
    scan.feed(file.text.data(), file.text.size());
    scan.finish();
    EXPECT_EQ(scan.info().unit, "raw");
    EXPECT_STREQ(scan.summary.unit(), "raw");
    // Raw values at the raw threshold (10): the noise cell of 50 counts.
    EXPECT_EQ(scan.summary.run().peak_metrics.loaded, 3 * 8 + 2 + 1);
    EXPECT_EQ(matd::summary_json(scan.summary)["series_units"]["total"], "raw");

    matd::RecordingSummary many;
    Metrics none;  // no contact: the series hold no centre
    for (size_t k = 0; k < matd::RecordingSummary::MAX_POINTS * 2 + 1; ++k)
        many.add(Values{}, none, k * 0.04);
    const matd::RecordingSeries &s = many.series();
    EXPECT_LT(s.t_s.size(), matd::RecordingSummary::MAX_POINTS);
    EXPECT_EQ(s.t_s.size(), s.cop_row.size());
    EXPECT_FALSE(s.cop_row[0].has_value());
    EXPECT_DOUBLE_EQ(s.t_s[1] - s.t_s[0], 0.04 * 4);  // every 4th image after two halvings
    EXPECT_EQ(many.images(), matd::RecordingSummary::MAX_POINTS * 2 + 1);
}

}  // namespace
