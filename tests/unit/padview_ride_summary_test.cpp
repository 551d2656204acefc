// padview --summary's core: a recorded matsim trot, tared and calibrated, gives the ride's stride
// and weight back in the text; without a calibration or weights it says what it cannot tell.
#include "ride_summary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "image_generator.h"
#include "options.h"
#include "record_file.h"
#include "tare.h"

namespace {

// The images as a record file (frame number, time in us, values) or as plain padstream lines.
std::string ride_text(matsim::Gait gait, double hz, int images, uint64_t step_us, bool timed,
                      double fps) {
    const matsim::ImageGenerator gen(5, 50, {gait, hz, fps});
    std::string out = timed ? "#threshold=10\n" : "";
    for (int i = 0; i < images; ++i) {
        if (timed) out += std::to_string(i + 1) + "," + std::to_string(i * step_us) + ",";
        const matsim::Image img = gen.frame(static_cast<uint64_t>(i));
        for (size_t c = 0; c < img.size(); ++c)
            out += (c ? "," : "") + std::to_string(img[c]);
        out += "\n";
    }
    return out;
}

std::string summarise(const std::string &text, const padview::SummaryOptions &o) {
    padview::RideSummary s(o);
    matimage::analyse_text(s, text);
    char *buf = nullptr;
    size_t len = 0;
    FILE *out = open_memstream(&buf, &len);
    s.write(out, "ride.csv");
    fclose(out);
    std::string r(buf, len);
    free(buf);
    return r;
}

// The number after `key` in the text (NaN when the key is missing).
double after(const std::string &text, const std::string &key) {
    const size_t p = text.find(key);
    return p == std::string::npos ? NAN : std::strtod(text.c_str() + p + key.size(), nullptr);
}

TEST(RideSummary, ACalibratedTrotGivesItsStrideAndWeightBack) {
    padview::SummaryOptions o;
    o.cal = &matsim::simulated_calibration();
    o.tare = 50;
    o.rider_kg = matsim::RIDER_KG;
    o.saddle_kg = matsim::SADDLE_KG;
    struct Case {
        const char *what;
        bool timed;
        double fps;
    };
    // Recorded at 50 images per second: the record's times, not 25 per second, give the period.
    for (const Case c : {Case{"plain padstream output", false, 25.0},
                         Case{"record file at 50 per second", true, 50.0}}) {
        SCOPED_TRACE(c.what);
        const uint64_t step = static_cast<uint64_t>(1e6 / c.fps);
        const std::string text = summarise(
            ride_text(matsim::Gait::TROT, 1.6, static_cast<int>(c.fps * 25), step, c.timed, c.fps),
            o);
        EXPECT_NE(text.find("values in kPa, after 50 for the tare"), std::string::npos) << text;
        EXPECT_NE(text.find("agrees within \xc2\xb1"
                            "10 %"),
                  std::string::npos)
            << text;
        EXPECT_NEAR(after(text, "= "), 853.2, 0.05) << text;
        EXPECT_LT(std::abs(after(text, "N (")), 5.0) << text;  // the deviation in %
        EXPECT_NEAR(after(text, "period "), 0.625, 0.006) << text;
        // The ride after the tare, at 1.6 strides per second: all but the pieces at either end
        // are complete.
        const double spanned = after(text, "over ") * 1.6;
        EXPECT_NEAR(after(text, "complete ("), spanned, 0.3) << text;  // printed to 0.1
        EXPECT_GE(after(text, "Strides: "), spanned - 2) << text;
        EXPECT_LE(after(text, "Strides: "), spanned) << text;
        EXPECT_NE(text.find("averaged over the"), std::string::npos) << text;
        // Nine regions, named, whose shares add up to 100 %.
        double shares = 0;
        int rows = 0;
        for (const char *row : {"front", "middle", "rear"}) {
            for (const char *col : {"left", "middle", "right"}) {
                const std::string name = std::string("  ") + row + " " + col + " ";
                const size_t p = text.find(name);
                ASSERT_NE(p, std::string::npos) << name << "\n" << text;
                double load = 0, share = 0;
                char span1[16], span2[16];
                ASSERT_EQ(std::sscanf(text.c_str() + p + name.size(), "%15s %15s %lf %lf", span1,
                                      span2, &load, &share),
                          4);
                shares += share;
                ++rows;
            }
        }
        EXPECT_EQ(rows, 9);
        EXPECT_NEAR(shares, 100.0, 0.5);  // each printed to 0.1 %
    }
}

// A record file as padview writes it with --calibration and --tare 50: raw values less the
// baseline, the calibration and the baseline in the header.
std::string tared_record(const matsim::Ride &ride, int images) {
    const matsim::ImageGenerator gen(5, 50, ride);
    char *buf = nullptr;
    size_t len = 0;
    FILE *out = open_memstream(&buf, &len);
    matimage::RecordWriter w(out);
    matimage::RecordHeader h;
    h.tare = 50;
    h.calibration = &matsim::simulated_calibration();
    w.set_header(h);
    matimage::Tare tare(50);
    for (int i = 0; i < images; ++i) {
        const matsim::Image img = gen.frame(static_cast<uint64_t>(i));
        matimage::Frame f;
        std::copy(img.begin(), img.end(), f.begin());
        if (!tare.apply(f)) {
            if (!tare.collecting()) w.write_baseline(tare.baseline());
            continue;
        }
        w.write_frame(static_cast<uint64_t>(i) * 40000, f, matimage::Layout::A);
    }
    fclose(out);
    std::string r(buf, len);
    free(buf);
    return r;
}

TEST(RideSummary, ARecordFileCarriesItsOwnCalibrationAndTare) {
    padview::SummaryOptions o;  // no calibration, no tare: the file's own
    o.rider_kg = matsim::RIDER_KG;
    o.saddle_kg = matsim::SADDLE_KG;
    const std::string text = summarise(tared_record({matsim::Gait::CANTER, 1.7, 25.0}, 700), o);
    EXPECT_NE(text.find("650 over 26.0 s, values in kPa\n"), std::string::npos) << text;
    // The tare comes off in kPa: the reading agrees with the weight to a few percent (in raw
    // values it would read about 9 % low on this curve).
    EXPECT_NE(text.find("agrees within"), std::string::npos) << text;
    EXPECT_LT(std::abs(after(text, "N (")), 3.0) << text;
    EXPECT_NEAR(after(text, "period "), 1 / 1.7, 0.006) << text;
    EXPECT_NE(text.find("contact cm\xc2\xb2"), std::string::npos) << text;
}

// A ride of walk then trot: each segment's figures are those of its own time range, and a segment
// says so; a range that holds no image says that.
TEST(RideSummary, ASegmentIsAnalysedAlone) {
    const std::string file = tared_record(
        {matsim::Gait::NONE, 0, 25.0, {{matsim::Gait::WALK, 20}, {matsim::Gait::TROT, 20}}}, 1000);
    padview::SummaryOptions o;
    o.rider_kg = matsim::RIDER_KG;
    o.saddle_kg = matsim::SADDLE_KG;
    struct Case {
        double from_s, to_s;
        double period_s;  // 0: no period expected
        const char *heading;
    };
    // The file begins after the tare's 50 images, 2 s into the ride: the walk is its 0-18 s (the
    // rider mounting in its first second), the trot 18-38 s.
    for (const Case c : {Case{2, 18, 1 / 0.9, "  segment: 2.0 s to 18.0 s\n"},
                         Case{18, 37, 1 / 1.4, "  segment: 18.0 s to 37.0 s\n"},
                         Case{50, 60, 0, "  segment: 50.0 s to 60.0 s\n  no images\n"}}) {
        SCOPED_TRACE(c.heading);
        o.from_s = c.from_s;
        o.to_s = c.to_s;
        const std::string text = summarise(file, o);
        EXPECT_NE(text.find(c.heading), std::string::npos) << text;
        if (c.period_s == 0) continue;
        EXPECT_NEAR(after(text, "period "), c.period_s, c.period_s * 0.01) << text;
        // Every image of the range, and only those: 25 per second, both ends included.
        EXPECT_NEAR(after(text, "images: "), (c.to_s - c.from_s) * 25 + 1, 1) << text;
        EXPECT_LT(std::abs(after(text, "N (")), 3.0) << text;  // the load check's deviation
    }
    // Without a segment: the whole file, and no segment line.
    o.from_s = 0;
    o.to_s = -1;
    const std::string whole = summarise(file, o);
    EXPECT_EQ(whole.find("segment"), std::string::npos) << whole;
    EXPECT_EQ(after(whole, "images: "), 950.0) << whole;
}

TEST(RideSummary, SaysWhatItCannotTell) {
    // Raw, no weights, a halt of 3 s: too short for strides; the table over the whole ride.
    padview::SummaryOptions raw;
    raw.grid = {2, 2};
    const std::string t = summarise(ride_text(matsim::Gait::HALT, 0, 75, 40000, false, 25.0), raw);
    EXPECT_NE(t.find("values in raw"), std::string::npos) << t;
    EXPECT_NE(t.find("no weights given"), std::string::npos) << t;
    EXPECT_NE(t.find("too short"), std::string::npos) << t;
    EXPECT_NE(t.find("Regions (2 x 2), over the whole ride"), std::string::npos) << t;
    EXPECT_NE(t.find("load raw"), std::string::npos) << t;
    EXPECT_NE(t.find("row 2 col 1"), std::string::npos) << t;
    EXPECT_NE(t.find("cells >= 2000"), std::string::npos) << t;

    // Weights but no calibration: nothing in N to compare.
    raw.rider_kg = 70;
    EXPECT_NE(summarise(ride_text(matsim::Gait::HALT, 0, 75, 40000, false, 25.0), raw)
                  .find("without a calibration"),
              std::string::npos);

    // A long halt, calibrated: no rhythm; a rider's weight far from the reading is told.
    padview::SummaryOptions cal;
    cal.cal = &matsim::simulated_calibration();
    cal.tare = 50;
    cal.rider_kg = 120;
    cal.saddle_kg = 10;
    const std::string h = summarise(ride_text(matsim::Gait::HALT, 0, 500, 40000, false, 25.0), cal);
    EXPECT_NE(h.find("no steady rhythm"), std::string::npos) << h;
    EXPECT_NE(h.find("reads low by more than 10 %"), std::string::npos) << h;

    const std::string none = summarise("", padview::SummaryOptions{});
    EXPECT_EQ(none, "Ride: ride.csv\n  no images\n");
}

TEST(RideSummary, Options) {
    struct Case {
        std::vector<std::string> args;
        bool ok;
    };
    const Case cases[] = {
        {{"--summary", "r.csv", "--rider-kg", "75", "--saddle-kg=12.5", "--regions", "4x2",
          "--area-above", "30"},
         true},
        {{"--summary", "r.csv", "--regions", "28x16"}, true},
        {{"--summary", "r.csv", "--regions", "0x3"}, false},
        {{"--summary", "r.csv", "--regions", "29x3"}, false},
        {{"--summary", "r.csv", "--regions", "3x17"}, false},
        {{"--summary", "r.csv", "--regions", "3by3"}, false},
        {{"--summary", "r.csv", "--regions", "3x"}, false},
        {{"--summary", "r.csv", "--rider-kg", "-1"}, false},
        {{"--summary", "r.csv", "--rider-kg", "1001"}, false},
        {{"--summary", "r.csv", "--saddle-kg", "twelve"}, false},
        {{"--summary", "r.csv", "--area-above", "-5"}, false},
        {{"--summary", "r.csv", "--replay", "r.csv"}, false},
        {{"--summary", "r.csv", "--segment", "12-40.5"}, true},
        {{"--summary", "r.csv", "--segment", "0-0.1"}, true},
        {{"--summary", "r.csv", "--segment", "40-12"}, false},
        {{"--summary", "r.csv", "--segment", "12-12"}, false},
        {{"--summary", "r.csv", "--segment", "-1-5"}, false},
        {{"--summary", "r.csv", "--segment", "12"}, false},
        {{"--summary", "r.csv", "--segment", "a-b"}, false},
        {{"--segment", "1-2"}, false},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "padview");
        std::vector<char *> argv;
        std::string line;
        for (std::string &a : args) {
            argv.push_back(a.data());
            line += a + " ";
        }
        argv.push_back(nullptr);
        padview::Options o;
        std::string err;
        EXPECT_EQ(
            padview::parse_options(static_cast<int>(args.size()), argv.data(), nullptr, o, err),
            c.ok)
            << line << err;
        if (c.ok && c.args.size() > 4) {
            EXPECT_EQ(o.summary, "r.csv");
            EXPECT_EQ(o.rider_kg, 75.0);
            EXPECT_EQ(o.saddle_kg, 12.5);
            EXPECT_EQ(o.region_rows, 4);
            EXPECT_EQ(o.region_cols, 2);
            EXPECT_EQ(o.area_above, 30.0);
        }
        if (c.ok && c.args[3] == "12-40.5") {
            EXPECT_EQ(o.segment_from_s, 12.0);
            EXPECT_EQ(o.segment_to_s, 40.5);
        }
    }
}

}  // namespace
