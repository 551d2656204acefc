// padview's reading of padstream output and of its own record files.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>

#include "metrics.h"
#include "padview_gen.h"
#include "record_file.h"
#include "stream_parser.h"

using namespace matimage;
using namespace matimage_test;

namespace {

// Feeds text to StreamParser in pieces of chosen size and checks what reaches a sink: images,
// status lines, metadata and skips with their reasons. Text comes from strings built by hand or
// from RecordWriter writing to a stream in memory, so the writer and the parser are checked
// against each other. The record tests go one step further and read the header back as a
// RecordInfo. Input goes in through feed() and ends with finish(), which a last line without a
// line feed depends on. Collected keeps values by kind, while Lines keeps the order of events and
// where each came from.
struct Collected : StreamParser::Sink {
    std::vector<ParsedFrame> frames;
    std::vector<std::string> statuses;
    std::map<std::string, std::string> meta;
    void on_frame(const ParsedFrame &f) override { frames.push_back(f); }
    void on_status(std::string_view t) override { statuses.emplace_back(t); }
    void on_meta(std::string_view k, std::string_view v) override { meta[std::string(k)] = v; }
    void on_skip(SkipReason) override {}
    std::vector<std::string> other;
    void on_skipped_text(std::string_view t) override { other.emplace_back(t); }
};

// Every event with the line it came from: "kind|text|offset".
struct Lines : StreamParser::Sink {
    std::vector<std::string> events;
    std::vector<uint64_t> frame_offsets;
    // Must be called from inside a callback, because line() describes the line the parser is
    // handling at that moment. The text is copied into a string, so the event stays valid after
    // the parser moves on.
    void note(const char *kind) {
        events.push_back(std::string(kind) + "|" + std::string(line().text) + "|" +
                         std::to_string(line().offset));
    }
    void on_frame(const ParsedFrame &f) override {
        // Kept apart from line().offset because the two differ for a B image: the frame carries
        // the offset of the block's first line, the event that of its last.
        frame_offsets.push_back(f.offset);
        note("frame");
    }
    void on_status(std::string_view) override { note("status"); }
    void on_meta(std::string_view, std::string_view) override { note("meta"); }
    // The reason's text takes the place of the kind, so a skip stands in the same ordered list as
    // the images and status lines around it.
    void on_skip(SkipReason r) override { note(skip_reason_text(r)); }
};

// Skip counts come from the parser itself rather than from the sink, whose on_skip does nothing.
struct Result {
    Collected got;
    SkipCounts skipped;
};

// The parser writes into r.got while it runs, so r is declared before it and outlives it. An empty
// input never enters the loop and reaches finish() alone. The chunk must be above 0, or the offset
// would not advance.
Result parse(const std::string &input, size_t chunk) {
    Result r;
    StreamParser p(r.got);
    for (size_t off = 0; off < input.size(); off += chunk)
        p.feed(input.data() + off, std::min(chunk, input.size() - off));
    // Has to come before the counts are read: a block or an overlong line still open at the end of
    // the input is counted here, as in the "b block cut by the end" row.
    p.finish();
    r.skipped = p.skipped();
    return r;
}

// Builds one line of n ones, for n of at least 1: with_count(3) gives "1,1,1" and a line feed. The
// loop starts at 1 because the first value is already there.
std::string with_count(int n) {
    std::string s = "1";
    for (int i = 1; i < n; ++i)
        s += ",1";
    return s + "\n";
}

// One input and what must come out of it. A reason missing from skips is expected to have no
// count, and statuses defaults to empty so that rows without a status line can omit it.
struct Case {
    const char *name;
    std::string input;
    std::vector<Layout> layouts;  // images expected, in order
    std::vector<std::pair<SkipReason, int>> skips;
    std::vector<std::string> statuses = {};
};

std::vector<Case> cases() {
    const Frame f = ramp(1);
    std::string b = b_block(f);
    // The first line of the block with its line feed. The loop adds it four more times, which
    // gives five rows of a block that needs 28.
    std::string cut = b.substr(0, b.find('\n') + 1);
    for (int i = 1; i < 5; ++i)
        cut += b.substr(0, b.find('\n') + 1);
    std::string junk_line = "1,2,\x01\x02\xff,4\n";
    // The zero byte is set afterwards because a string built from a literal would end at it. Index
    // 5 is the second of the three junk bytes, after "1,2," and the first one.
    junk_line[5] = '\0';
    // Rows for a bad value still have 448 fields, so the number is the one thing wrong with them.
    // "x" before with_count(448) turns the first field into "x1", and "," before with_count(447)
    // puts an empty field ahead of 447 good ones. The 447 and 449 rows are the reverse: good
    // numbers, one field too few or too many.
    return {
        {"a layout", a_line(f), {Layout::A}, {}},
        {"b layout", b, {Layout::B}, {}},
        {"both layouts with crlf",
         a_line(f) + b + a_line(f),
         {Layout::A, Layout::B, Layout::A},
         {}},
        {"status line", "# Akku 80%\n" + a_line(f), {Layout::A}, {}, {"Akku 80%"}},
        {"empty input", "", {}, {}},
        {"only empty lines", "\n\n\n", {}, {}},
        {"last line without line feed", a_line(f).substr(0, a_line(f).size() - 1), {Layout::A}, {}},
        {"447 values", with_count(447), {}, {{SkipReason::WRONG_COUNT, 1}}},
        {"449 values", with_count(449), {}, {{SkipReason::WRONG_COUNT, 1}}},
        {"one value", "7\n", {}, {{SkipReason::WRONG_COUNT, 1}}},
        {"letter in a value", "x" + with_count(448), {}, {{SkipReason::BAD_NUMBER, 1}}},
        {"empty field", "," + with_count(447), {}, {{SkipReason::BAD_NUMBER, 1}}},
        {"negative value", "-" + with_count(448), {}, {{SkipReason::BAD_NUMBER, 1}}},
        {"value above 16 bits", "65536," + with_count(447), {}, {{SkipReason::BAD_NUMBER, 1}}},
        {"b block cut by an empty line",
         cut + "\n" + a_line(f),
         {Layout::A},
         {{SkipReason::CUT_SHORT, 1}}},
        {"b block cut by an a line", cut + a_line(f), {Layout::A}, {{SkipReason::CUT_SHORT, 1}}},
        {"b block cut by the end", cut, {}, {{SkipReason::CUT_SHORT, 1}}},
        {"binary junk", junk_line + a_line(f), {Layout::A}, {{SkipReason::BINARY, 1}}},
        {"very long line",
         std::string(50000, '9') + "\n" + a_line(f),
         {Layout::A},
         {{SkipReason::TOO_LONG, 1}}},
        {"very long line at the end",
         a_line(f) + std::string(50000, ','),
         {Layout::A},
         {{SkipReason::TOO_LONG, 1}}},
    };
}

TEST(PadviewParser, TableOfInputsInAnyChunking) {
    for (const Case &c : cases()) {
        // One byte at a time splits the input at every possible place, also between CR and line
        // feed. 7 shifts the cuts along the lines, and 1 << 20 takes each input of the table in a
        // single call.
        for (size_t chunk : {size_t(1), size_t(7), size_t(4096), size_t(1) << 20}) {
            SCOPED_TRACE(std::string(c.name) + ", chunk " + std::to_string(chunk));
            std::string input = c.input;
            // The row is found by its name, so renaming it in the table would silently drop the CR
            // conversion and leave a plain line feed test.
            if (std::string(c.name) == "both layouts with crlf") {
                // CR before every line feed, as a file from another system has them.
                std::string crlf;
                for (char ch : input) {
                    if (ch == '\n') crlf += '\r';
                    crlf += ch;
                }
                input = crlf;
            }
            Result r = parse(input, chunk);
            // Stops this test on a mismatch, since the loop below indexes frames by the expected
            // count.
            ASSERT_EQ(r.got.frames.size(), c.layouts.size());
            for (size_t k = 0; k < c.layouts.size(); ++k) {
                EXPECT_EQ(r.got.frames[k].layout, c.layouts[k]);
                EXPECT_EQ(r.got.frames[k].values, ramp(1)) << "image " << k;
                EXPECT_FALSE(r.got.frames[k].has_time);
            }
            // Whole arrays are compared, so a skip counted under an unexpected reason fails as
            // well as a missing one.
            SkipCounts want;
            for (auto [reason, n] : c.skips)
                want.by_reason[static_cast<int>(reason)] = n;
            EXPECT_EQ(r.skipped.by_reason, want.by_reason);
            EXPECT_EQ(r.got.statuses, c.statuses);
        }
    }
}

TEST(PadviewParser, SkippedLinesThatAreTextAreHandedOn) {
    // What padstream prints besides images (its interactive mode, a mat's reply) reaches the
    // sink as text; a line too long to keep does not.
    Result r = parse(
        "interact\nstop OK0d\r\n1,2,3\n" + std::string(10000, 'x') + "\n" + a_line(ramp(1)), 5);
    // The CR of "stop OK0d" is gone from the text. "1,2,3" is made of good numbers but has the
    // wrong count, and is handed on like the words.
    EXPECT_EQ(r.got.other, (std::vector<std::string>{"interact", "stop OK0d", "1,2,3"}));
    EXPECT_EQ(r.got.frames.size(), 1u);
}

TEST(ImagelibParser, EachEventNamesItsLineAndOffsetInAnyChunking) {
    const std::string a = a_line(ramp(1)), b = b_block(ramp(1));
    const std::string b_row = b.substr(0, b.find('\n') + 1);
    // The two rows after "stop OK" start a block that the "# cut" line ends, so the skip is
    // reported before that status line.
    const std::string input = "# Bild 7 OK\r\n" + a + "#unit=kPa\n" + b + "stop OK\r\n" + b_row +
                              b_row + "# cut\n" + std::string(9000, '5') + "\n" + a;
    // Each offset is the one before plus the bytes in between, line ends included. "# Bild 7 OK"
    // is 11 characters and its CR and line feed make 13; "#unit=kPa" with its line feed is 10;
    // "stop OK" with both is 9; the long line is 9000 digits and a line feed. Changing the input
    // means changing these numbers.
    const uint64_t at_a1 = 13, at_meta = at_a1 + a.size(), at_b = at_meta + 10,
                   at_stop = at_b + b.size(), at_cut = at_stop + 9,
                   at_status = at_cut + 2 * b_row.size(), at_long = at_status + 6,
                   at_a2 = at_long + 9001;
    const std::string a_text = a.substr(0, a.size() - 1);
    size_t last_row = 0;  // where the block's 28th line begins
    for (int k = 0; k < 27; ++k)
        last_row = b.find('\n', last_row) + 1;
    const std::string last_text = b.substr(last_row, b.find('\n', last_row) - last_row);
    // Text comes without its line end, CR included. The cut block and the overlong line have no
    // text, hence the empty middle part, but keep the offset at which they began.
    const std::vector<std::string> want = {
        "status|# Bild 7 OK|0",
        "frame|" + a_text + "|" + std::to_string(at_a1),
        "meta|#unit=kPa|" + std::to_string(at_meta),
        // A B image comes with its last line; its offset is its first line's.
        "frame|" + last_text + "|" + std::to_string(at_b + last_row),
        "bad number|stop OK|" + std::to_string(at_stop),
        "B block cut short||" + std::to_string(at_cut),
        "status|# cut|" + std::to_string(at_status),
        "line too long||" + std::to_string(at_long),
        "frame|" + a_text + "|" + std::to_string(at_a2),
    };
    for (size_t chunk : {size_t(1), size_t(5), size_t(4096), input.size()}) {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        Lines got;
        StreamParser p(got);
        for (size_t off = 0; off < input.size(); off += chunk)
            p.feed(input.data() + off, std::min(chunk, input.size() - off));
        p.finish();
        EXPECT_EQ(got.events, want);
        EXPECT_EQ(got.frame_offsets, (std::vector<uint64_t>{at_a1, at_b, at_a2}));
    }
}

TEST(PadviewParser, LineBufferStaysBoundedAndRecovers) {
    // A line just under the limit is still read as numbers; one just over is dropped whole.
    std::string near(StreamParser::MAX_LINE - 1, ' ');
    std::string line = a_line(ramp(2));
    // Replaces as many spaces as it inserts characters, so the line keeps its length of MAX_LINE -
    // 1. The spaces left after the last value must not spoil that value.
    near.replace(0, line.size() - 1, line.substr(0, line.size() - 1));
    Result ok = parse(near + "\n", 100);
    ASSERT_EQ(ok.got.frames.size(), 1u);
    EXPECT_EQ(ok.got.frames[0].values, ramp(2));

    // Two more spaces bring the line to MAX_LINE + 1. The good line behind it shows that dropping
    // stops at the line feed.
    Result over = parse(near + "  \n" + line, 100);
    EXPECT_EQ(over.skipped[SkipReason::TOO_LONG], 1u);
    ASSERT_EQ(over.got.frames.size(), 1u);
}

// Round trip without a calibration: the unit is then "raw" and the contact threshold equals the
// plain threshold of 12.
TEST(PadviewRecordFile, WrittenFileReadsBackWithTimesStatusAndMetadata) {
    char *buf = nullptr;
    size_t len = 0;
    FILE *mem = open_memstream(&buf, &len);
    ASSERT_NE(mem, nullptr);
    RecordWriter w(mem);
    RecordHeader h;
    h.tare = 3;
    h.threshold = 12;
    h.start = "2026-01-02T03:04:05Z";
    w.set_header(h);
    Frame base = frame_with({{0, 4}, {447, 9}});
    w.write_baseline(base);
    w.write_status("Akku\nleer");  // a line feed inside must not split the file
    const uint64_t times[] = {0, 40123, 80000};
    // write_frame returns the number it gave the image, counted from 1, and the same number is
    // expected from the parser below.
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(w.write_frame(times[k], ramp(k), Layout::B), static_cast<uint64_t>(k + 1));
    ASSERT_TRUE(w.ok());
    // open_memstream brings buf and len up to date on a flush or close, so the text is taken after
    // this. The buffer then belongs to the caller and is freed by hand.
    fclose(mem);
    std::string text(buf, len);
    free(buf);

    Result r = parse(text, 333);
    // No skips at all means the parser understands each line the writer produced, header and
    // baseline included.
    EXPECT_EQ(r.skipped.total(), 0u) << text.substr(0, 400);
    ASSERT_EQ(r.got.frames.size(), 3u);
    for (int k = 0; k < 3; ++k) {
        const ParsedFrame &f = r.got.frames[k];
        EXPECT_TRUE(f.has_time);
        EXPECT_EQ(f.frame_no, static_cast<uint64_t>(k + 1));
        EXPECT_EQ(f.time_us, times[k]);
        EXPECT_EQ(f.values, ramp(k));
    }
    EXPECT_EQ(r.got.statuses, std::vector<std::string>{"Akku?leer"});
    // Indexing the map with a missing key gives an empty string, so an absent header line shows up
    // as a failed comparison, not as an exception.
    EXPECT_EQ(r.got.meta["rows"], "28");
    EXPECT_EQ(r.got.meta["columns"], "16");
    EXPECT_EQ(r.got.meta["layout"], "B");
    EXPECT_EQ(r.got.meta["tare"], "3");
    EXPECT_EQ(r.got.meta["threshold"], "12");
    EXPECT_EQ(r.got.meta["start"], "2026-01-02T03:04:05Z");
    EXPECT_EQ(r.got.meta["baseline"].substr(0, 4), "4,0,");
    EXPECT_EQ(r.got.meta["unit"], "raw");
    EXPECT_EQ(r.got.meta["contact_threshold"], "12");
    // The header comes first, so the file says what it is before any data.
    EXPECT_EQ(text.rfind("#padview-record=1\n", 0), 0u);
}

// Runs fill on a writer over memory and returns what it wrote. The checks are EXPECT rather than
// ASSERT because a fatal assertion needs a function returning void.
std::string written(const std::function<void(RecordWriter &)> &fill) {
    char *buf = nullptr;
    size_t len = 0;
    FILE *mem = open_memstream(&buf, &len);
    EXPECT_NE(mem, nullptr);
    RecordWriter w(mem);
    fill(w);
    EXPECT_TRUE(w.ok());
    fclose(mem);
    std::string text(buf, len);
    free(buf);
    return text;
}

bool info_of(const std::string &text, RecordInfo &info, std::string &err,
             const Calibration *fallback = nullptr) {
    // The stream is opened for reading, so the text behind the const_cast is not written to.
    FILE *in = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    EXPECT_NE(in, nullptr);
    bool ok = read_record_info(in, info, err, fallback);
    fclose(in);
    return ok;
}

TEST(ImagelibRecordFile, HeaderRebuildsUnitCalibrationAndTare) {
    Calibration cal;
    std::string err;
    ASSERT_TRUE(cal.set({{0, 0}, {300, 1}, {1500, 7.25}, {4095, 50}}, 20, 25, err)) << err;
    Frame base = frame_with({{0, 4}, {447, 9}});
    std::string text = written([&](RecordWriter &w) {
        RecordHeader h;
        h.tare = 25;
        h.start = "2026-01-02T03:04:05Z";
        h.calibration = &cal;
        h.tare_taken = "2026-01-02T03:00:00Z";
        w.set_header(h);
        w.write_baseline(base);
        // Written before the first image and so part of the header. The second "name" and the
        // "end" come after the image, which lets the test tell header lines from later ones.
        w.write_meta("name", "ride A");
        w.write_frame(0, ramp(1), Layout::A);
        w.write_meta("name", "not the first");
        w.write_meta("end", "2026-01-02T03:05:00Z");
    });
    RecordInfo info;
    ASSERT_TRUE(info_of(text, info, err)) << err << "\n" << text;
    EXPECT_TRUE(info.is_record);
    EXPECT_EQ(info.unit, "kPa");
    ASSERT_NE(info.cal(), nullptr);
    EXPECT_EQ(info.calibration.points(), cal.points());
    EXPECT_DOUBLE_EQ(info.calibration.pitch_row_mm(), 20);
    EXPECT_DOUBLE_EQ(info.calibration.pitch_col_mm(), 25);
    EXPECT_DOUBLE_EQ(info.contact_threshold, DEFAULT_CONTACT_KPA);
    EXPECT_EQ(info.tare, 25u);
    EXPECT_EQ(info.tare_taken, "2026-01-02T03:00:00Z");
    ASSERT_TRUE(info.baseline.has_value());
    EXPECT_EQ(*info.baseline, base);
    EXPECT_EQ(info.meta["name"], "ride A");
    EXPECT_EQ(info.start, "2026-01-02T03:04:05Z");

    // The whole file read by a scan of the parser keeps the last "#end=" and the first name.
    RecordInfoReader all;
    // Passes metadata to the reader and finishes it at the first image. Later lines still go to
    // take(), so "end" is added after finish() while the second "name" does not replace the first.
    struct Scan : StreamParser::Sink {
        RecordInfoReader &r;
        std::string err;
        explicit Scan(RecordInfoReader &rr) : r(rr) {}
        void on_frame(const ParsedFrame &f) override {
            EXPECT_EQ(f.frame_no, 1u);  // numbered from 1
            r.finish(err);
        }
        void on_status(std::string_view) override {}
        void on_meta(std::string_view k, std::string_view v) override { r.take(k, v); }
        void on_skip(SkipReason) override {}
    } scan(all);
    StreamParser p(scan);
    p.feed(text.data(), text.size());
    p.finish();
    EXPECT_EQ(all.info().meta.at("end"), "2026-01-02T03:05:00Z");
    EXPECT_EQ(all.info().meta.at("name"), "ride A");

    // A threshold of the writer's own is kept.
    std::string own = written([&](RecordWriter &w) {
        RecordHeader h;
        h.calibration = &cal;
        h.contact_threshold = 1.25;
        w.set_header(h);
        w.write_frame(0, ramp(2), Layout::B);
    });
    // info still holds the values of the file read before, so the new threshold shows that a read
    // replaces them.
    ASSERT_TRUE(info_of(own, info, err)) << err;
    EXPECT_DOUBLE_EQ(info.contact_threshold, 1.25);
}

// One info serves all the reads here, so each must also undo the one before: the unit goes from
// kPa back to raw once plain output is read.
TEST(ImagelibRecordFile, OlderAndDamagedHeadersFallBackToRaw) {
    Calibration cal;
    std::string err;
    ASSERT_TRUE(cal.set({{0, 0}, {4000, 40}}, 10, 20, err)) << err;
    const std::string older = "#padview-record=1\n#tare=0\n#threshold=7\n" +
                              std::string("#unit=kPa\n1,0,") + a_line(ramp(1));
    RecordInfo info;
    // Without a calibration to fall back on, an older kPa file shows raw values.
    ASSERT_TRUE(info_of(older, info, err)) << err;
    EXPECT_EQ(info.unit, "raw");
    // cal() gives null for raw values, even though the info has a calibration member.
    EXPECT_EQ(info.cal(), nullptr);
    EXPECT_DOUBLE_EQ(info.contact_threshold, 7);
    // With one it is shown in kPa at the default contact threshold.
    ASSERT_TRUE(info_of(older, info, err, &cal)) << err;
    EXPECT_EQ(info.unit, "kPa");
    EXPECT_EQ(info.calibration.points(), cal.points());
    EXPECT_DOUBLE_EQ(info.contact_threshold, DEFAULT_CONTACT_KPA);
    // Saved padstream output is no record file, and raw.
    ASSERT_TRUE(info_of(a_line(ramp(1)), info, err, &cal)) << err;
    EXPECT_FALSE(info.is_record);
    EXPECT_EQ(info.unit, "raw");

    // Calibration lines that do not make a calibration: said so, raw values, raw threshold.
    const std::string broken =
        "#padview-record=1\n#threshold=9\n#unit=kPa\n#contact_threshold=0.8\n"
        "#calibration=mat-calibration 1\n#calibration=unit kPa\n#calibration=point 0 0\n" +
        a_line(ramp(1));
    // The call fails but still fills info. The fallback does not stand in for a damaged
    // calibration, and the threshold is the raw 9 rather than 0.8, which was meant for kPa.
    EXPECT_FALSE(info_of(broken, info, err, &cal));
    EXPECT_NE(err.find("calibration"), std::string::npos) << err;
    EXPECT_EQ(info.unit, "raw");
    EXPECT_DOUBLE_EQ(info.contact_threshold, 9);
    // A broken baseline (447 values) is no baseline.
    ASSERT_TRUE(info_of("#baseline=" + with_count(447), info, err)) << err;
    EXPECT_FALSE(info.baseline.has_value());
}

TEST(PadviewRecordFile, WriteFailureIsReported) {
    char small[64];
    FILE *mem = fmemopen(small, sizeof small, "w");
    ASSERT_NE(mem, nullptr);
    // Without a buffer the write fails inside write_frame, where the writer can notice it. With
    // one, the text could wait in memory until fclose, after ok() was asked.
    setvbuf(mem, nullptr, _IONBF, 0);
    RecordWriter w(mem);
    w.write_frame(0, ramp(0), Layout::A);
    EXPECT_FALSE(w.ok());
    fclose(mem);
}

}  // namespace
