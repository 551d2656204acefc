// padview's reading of padstream output and of its own record files.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "padview_gen.h"
#include "record_file.h"
#include "stream_parser.h"

using namespace matimage;
using namespace matimage_test;

namespace {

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

struct Result {
    Collected got;
    SkipCounts skipped;
};

Result parse(const std::string &input, size_t chunk) {
    Result r;
    StreamParser p(r.got);
    for (size_t off = 0; off < input.size(); off += chunk)
        p.feed(input.data() + off, std::min(chunk, input.size() - off));
    p.finish();
    r.skipped = p.skipped();
    return r;
}

std::string with_count(int n) {
    std::string s = "1";
    for (int i = 1; i < n; ++i)
        s += ",1";
    return s + "\n";
}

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
    std::string cut = b.substr(0, b.find('\n') + 1);
    for (int i = 1; i < 5; ++i)
        cut += b.substr(0, b.find('\n') + 1);
    std::string junk_line = "1,2,\x01\x02\xff,4\n";
    junk_line[5] = '\0';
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
        for (size_t chunk : {size_t(1), size_t(7), size_t(4096), size_t(1) << 20}) {
            SCOPED_TRACE(std::string(c.name) + ", chunk " + std::to_string(chunk));
            std::string input = c.input;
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
            ASSERT_EQ(r.got.frames.size(), c.layouts.size());
            for (size_t k = 0; k < c.layouts.size(); ++k) {
                EXPECT_EQ(r.got.frames[k].layout, c.layouts[k]);
                EXPECT_EQ(r.got.frames[k].values, ramp(1)) << "image " << k;
                EXPECT_FALSE(r.got.frames[k].has_time);
            }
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
    EXPECT_EQ(r.got.other, (std::vector<std::string>{"interact", "stop OK0d", "1,2,3"}));
    EXPECT_EQ(r.got.frames.size(), 1u);
}

TEST(PadviewParser, LineBufferStaysBoundedAndRecovers) {
    // A line just under the limit is still read as numbers; one just over is dropped whole.
    std::string near(StreamParser::MAX_LINE - 1, ' ');
    std::string line = a_line(ramp(2));
    near.replace(0, line.size() - 1, line.substr(0, line.size() - 1));
    Result ok = parse(near + "\n", 100);
    ASSERT_EQ(ok.got.frames.size(), 1u);
    EXPECT_EQ(ok.got.frames[0].values, ramp(2));

    Result over = parse(near + "  \n" + line, 100);
    EXPECT_EQ(over.skipped[SkipReason::TOO_LONG], 1u);
    ASSERT_EQ(over.got.frames.size(), 1u);
}

TEST(PadviewRecordFile, WrittenFileReadsBackWithTimesStatusAndMetadata) {
    char *buf = nullptr;
    size_t len = 0;
    FILE *mem = open_memstream(&buf, &len);
    ASSERT_NE(mem, nullptr);
    RecordWriter w(mem);
    w.set_header({3, 12, "2026-01-02T03:04:05Z"});
    Frame base = frame_with({{0, 4}, {447, 9}});
    w.write_baseline(base);
    w.write_status("Akku\nleer");  // a line feed inside must not split the file
    const uint64_t times[] = {0, 40123, 80000};
    for (int k = 0; k < 3; ++k)
        w.write_frame(k + 1, times[k], ramp(k), Layout::B);
    ASSERT_TRUE(w.ok());
    fclose(mem);
    std::string text(buf, len);
    free(buf);

    Result r = parse(text, 333);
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
    EXPECT_EQ(r.got.meta["rows"], "28");
    EXPECT_EQ(r.got.meta["columns"], "16");
    EXPECT_EQ(r.got.meta["layout"], "B");
    EXPECT_EQ(r.got.meta["tare"], "3");
    EXPECT_EQ(r.got.meta["threshold"], "12");
    EXPECT_EQ(r.got.meta["start"], "2026-01-02T03:04:05Z");
    EXPECT_EQ(r.got.meta["baseline"].substr(0, 4), "4,0,");
    // The header comes first, so the file says what it is before any data.
    EXPECT_EQ(text.rfind("#padview-record=1\n", 0), 0u);
}

TEST(PadviewRecordFile, WriteFailureIsReported) {
    char small[64];
    FILE *mem = fmemopen(small, sizeof small, "w");
    ASSERT_NE(mem, nullptr);
    setvbuf(mem, nullptr, _IONBF, 0);
    RecordWriter w(mem);
    w.write_frame(1, 0, ramp(0), Layout::A);
    EXPECT_FALSE(w.ok());
    fclose(mem);
}

}  // namespace
