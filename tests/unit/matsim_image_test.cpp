// Properties of the simulated pressure images and of their ASCII-protocol form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ascii_encoder.h"
#include "image_generator.h"

namespace {

using matsim::Image;
using matsim::N_COLS;
using matsim::N_ROWS;

// Checks general properties of the simulated images instead of exact cell values, and the text
// that the ASCII encoder makes from them. peak() finds the maximum of a rectangle, which the sway
// test uses to follow the seat bones over a cycle. probe_identification() and sensible_run() play
// a reader that joins the stream at some arbitrary byte. Images are stored row by row, so cell (r,
// c) is at r * N_COLS + c. Each test makes its own generator from a seed, so the tests share no
// state.
struct Peak {
    std::size_t row = 0, col = 0;
    std::uint16_t value = 0;
};

// Highest value within rows [r0, r1) and columns [c0, c1).
Peak peak(const Image &img, std::size_t r0, std::size_t r1, std::size_t c0, std::size_t c1) {
    Peak p;
    for (std::size_t r = r0; r < r1; ++r) {
        for (std::size_t c = c0; c < c1; ++c) {
            // Strictly greater, so the first cell in row order wins a tie. An area of zeros gives
            // row 0, column 0, even if it lies elsewhere. Row and column count from the corner of
            // the whole image, not of the area.
            if (img[r * N_COLS + c] > p.value) p = {r, c, img[r * N_COLS + c]};
        }
    }
    return p;
}

TEST(MatsimImageGenerator, ContactAreaRangeAndRepeatability) {
    const matsim::ImageGenerator gen(7);
    std::size_t contact = 0;
    for (std::size_t r = 0; r < N_ROWS; ++r) {
        for (std::size_t c = 0; c < N_COLS; ++c)
            contact += matsim::in_contact(r, c);
    }
    // A saddle, not the whole mat and not a sliver.
    EXPECT_GT(contact, 448u / 3);
    // In whole numbers the two limits are 149 and 403, so 150 to 402 cells pass.
    EXPECT_LT(contact, 448u * 9 / 10);
    // Every seventh frame, 0 to 196, is enough to sample the motion without making all 200.
    for (std::uint64_t f = 0; f < 200; f += 7) {
        SCOPED_TRACE(f);
        const Image img = gen.frame(f);
        for (std::size_t i = 0; i < matsim::N_VALUES; ++i) {
            EXPECT_LE(img[i], 4095);
            if (!matsim::in_contact(i / N_COLS, i % N_COLS)) {
                // Noise must not leak outside the contact area: those cells are exactly 0, not
                // just small.
                EXPECT_EQ(img[i], 0) << "cell " << i;
            }
        }
        // A new generator that has made no earlier frames must give the same image, so a frame
        // depends on the seed and its number alone, not on the calls before.
        EXPECT_EQ(img, matsim::ImageGenerator(7).frame(f));
    }
    EXPECT_NE(gen.frame(3), matsim::ImageGenerator(8).frame(3));  // the seed changes the noise
}

TEST(MatsimImageGenerator, SeatBonesDominateAndSway) {
    const matsim::ImageGenerator gen(1);
    std::vector<std::size_t> left_cols, right_cols;
    for (std::uint64_t f = 0; f < matsim::SWAY_PERIOD; f += matsim::SWAY_PERIOD / 4) {
        SCOPED_TRACE(f);
        const Image img = gen.frame(f);
        // The three areas do not overlap: rows from 14 on are split at the middle column into left
        // and right, and rows 0 to 13 are the front.
        const Peak left = peak(img, 14, N_ROWS, 0, N_COLS / 2);
        const Peak right = peak(img, 14, N_ROWS, N_COLS / 2, N_COLS);
        const Peak front = peak(img, 0, 14, 0, N_COLS);
        EXPECT_GT(left.value, 2000);
        EXPECT_GT(right.value, 2000);
        // The front area is weaker than both seat bones, but present.
        EXPECT_LT(front.value, left.value);
        EXPECT_LT(front.value, right.value);
        EXPECT_GT(front.value, 600);
        left_cols.push_back(left.col);
        right_cols.push_back(right.col);
    }
    // Over a sway cycle both maxima move sideways.
    auto spread = [](const std::vector<std::size_t> &v) {
        // Needs a vector that is not empty; the loop above always adds at least frame 0.
        return *std::max_element(v.begin(), v.end()) - *std::min_element(v.begin(), v.end());
    };
    EXPECT_GE(spread(left_cols), 2u);
    EXPECT_GE(spread(right_cols), 2u);
    // Neighbouring frames differ only a little: slow motion, not noise.
    const Image a = gen.frame(10), b = gen.frame(11);
    long diff = 0;
    for (std::size_t i = 0; i < matsim::N_VALUES; ++i)
        diff += std::abs(int(a[i]) - int(b[i]));
    // The mean change per cell, with the fraction dropped: the sum over all 448 cells must stay
    // below 67200.
    EXPECT_LT(diff / static_cast<long>(matsim::N_VALUES), 150);
}

// What a reader of the ASCII protocol does: wait for two empty lines (LF after LF, CRs skipped,
// nothing counted at the very start), then read the identification line.
std::string probe_identification(const std::string &stream, std::size_t start) {
    // Zero stands for no character seen yet, so a line feed right at the start is not taken for an
    // empty line. The reader may have joined in the middle of a line end.
    char c0 = 0;
    int empty = 0;
    std::size_t i = start;
    for (; i < stream.size() && empty < 2; ++i) {
        const char c = stream[i];
        // Skipped without touching c0, so CR LF CR LF counts as one empty line just as LF LF does.
        if (c == '\r') continue;
        if (c == '\n' && c0 == '\n') ++empty;
        c0 = c;
    }
    std::string ident;
    for (; i < stream.size(); ++i) {
        const char c = stream[i];
        // A digit in first place means that image rows follow directly, as in "0,1,2", so the
        // identification is empty. Later digits belong to it, as in "S-1" or "X7".
        if (c == '\n' || c == '\r' || (ident.empty() && c >= '0' && c <= '9')) break;
        ident.push_back(c);
    }
    return ident;
}

// Longest run of digits, commas, CR and LF that begins within the first 2048 bytes at start.
std::size_t sensible_run(const std::string &s, std::size_t start) {
    std::size_t best = 0, run = 0;
    for (std::size_t i = start; i < s.size() && i < start + 2048; ++i) {
        const char c = s[i];
        const bool ok = (c >= '0' && c <= '9') || c == ',' || c == '\r' || c == '\n';
        // A letter of the identification ends the run, so a long run can only come from the number
        // rows and their line ends.
        run = ok ? run + 1 : 0;
        best = std::max(best, run);
    }
    return best;
}

// Each cell holds its own index, so a swapped or missing row or column shows in the text: row 1
// would begin with 16 and the last row with 432.
TEST(MatsimAsciiEncoder, GroupLayout) {
    Image img{};
    for (std::size_t i = 0; i < matsim::N_VALUES; ++i)
        img[i] = static_cast<std::uint16_t>(i);
    const std::string g = matsim::encode_ascii_group(img, {true, true, "S"});
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < g.size()) {
        // Each line must end in CR LF; text left over without one stops the test here.
        const std::size_t e = g.find("\r\n", pos);
        ASSERT_NE(e, std::string::npos);
        lines.push_back(g.substr(pos, e - pos));
        pos = e + 2;
    }
    ASSERT_EQ(lines.size(), 1 + 28 + 1u);
    EXPECT_EQ(lines[0], "S");
    EXPECT_EQ(lines[1], "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15");
    EXPECT_EQ(lines[28], "432,433,434,435,436,437,438,439,440,441,442,443,444,445,446,447");
    EXPECT_EQ(lines[29], "");

    const std::string lf = matsim::encode_ascii_group(img, {false, false, ""});
    EXPECT_EQ(lf.find('\r'), std::string::npos);
    EXPECT_EQ(lf.substr(0, 4), "0,1,");
    // Five characters: the last value, the end of its row, and the empty line that closes the
    // group.
    EXPECT_EQ(lf.substr(lf.size() - 5), "447\n\n");
    EXPECT_EQ(matsim::image_line(img).substr(0, 6), "0,1,2,");
}

TEST(MatsimAsciiEncoder, ReaderFindsIdentificationAndTextRunFromAnyOffset) {
    struct Case {
        const char *what;
        matsim::AsciiFormat fmt;
        std::string want;
    };
    const Case cases[] = {
        {"S-1, CRLF", {true, true, "S-1"}, "S-1"},
        {"S, LF only", {false, true, "S"}, "S"},
        {"empty identification", {true, true, ""}, ""},
        {"standard mat, no identification", {true, false, ""}, ""},
        {"other text", {true, true, "X7"}, "X7"},
    };
    const matsim::ImageGenerator gen(3);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string stream;
        // Six groups, while the reader starts within the first two: it may have to pass a further
        // group or two before it has seen two empty lines, and must not run out of text.
        for (std::uint64_t f = 0; f < 6; ++f)
            matsim::append_ascii_group(stream, gen.frame(f), c.fmt);
        // An average, since groups differ in length with the number of digits in their values.
        const std::size_t group = stream.size() / 6;
        // Steps of 13 bytes land at varying places: inside numbers, in the identification and
        // between CR and LF.
        for (std::size_t start = 0; start < 2 * group; start += 13) {
            ASSERT_EQ(probe_identification(stream, start), c.want) << "start " << start;
            ASSERT_GT(sensible_run(stream, start), 200u) << "start " << start;
        }
    }
}

}  // namespace
