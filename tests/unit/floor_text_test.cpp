// The floor's text pieces: the bounded line reader, the escaper and the number parser.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "line_reader.h"
#include "parse_number.h"
#include "text_escape.h"

namespace {

// --- line reader ---

// Every line handed out, as "text" or "text+" when marked overlong; finish() included.
template <std::size_t MAX>
std::vector<std::string> lines_of(const std::string &in, mat::Overlong policy, bool drop_cr,
                                  std::size_t chunk) {
    mat::LineReader<MAX> r(policy, drop_cr);
    std::vector<std::string> out;
    auto take = [&](std::string_view text, bool overlong) {
        out.push_back(std::string(text) + (overlong ? "+" : ""));
    };
    for (std::size_t i = 0; i < in.size(); i += chunk)
        r.feed(in.data() + i, std::min(chunk, in.size() - i), take);
    r.finish(take);
    return out;
}

TEST(LineReader, EachPolicyInEveryChunkSize) {
    using O = mat::Overlong;
    struct Case {
        O policy;
        bool drop_cr;
        std::string in;
        std::vector<std::string> lines;
    } cases[] = {
        {O::CUT, false, "ab\ncdef\n\ngh", {"ab", "cdef", "", "gh"}},  // 4 bytes fit
        {O::CUT, false, "abcdefg\nx\nabcde", {"abcd+", "x", "abcd+"}},
        {O::DROP, false, "abcdefg\nx\nabcd\nabcde", {"+", "x", "abcd", "+"}},
        // Split: each 4 bytes as a piece when held; a line of exactly 4 is a piece and then an
        // empty line, however the bytes come.
        {O::SPLIT, false, "abcdefghij\nabcd\nxy", {"abcd+", "efgh+", "ij", "abcd+", "", "xy"}},
        {O::CUT, true, "ab\r\n\r\na\rb\nabc\r", {"ab", "", "a\rb", "abc"}},
        {O::CUT, true, "abcd\r\n", {"abcd+"}},  // a CR beyond the bound is not kept either
        {O::CUT, false, "ab\r\n", {"ab\r"}},
        {O::SPLIT, true, "abc\r\r\n", {"abc\r+", ""}},  // a piece keeps its CR
        {O::CUT, false, "", {}},
    };
    for (const Case &c : cases) {
        for (std::size_t chunk = 1; chunk <= c.in.size() + 1; ++chunk) {
            SCOPED_TRACE(testing::Message() << static_cast<int>(c.policy) << " \"" << c.in
                                            << "\" in chunks of " << chunk);
            EXPECT_EQ(lines_of<4>(c.in, c.policy, c.drop_cr, chunk), c.lines);
        }
    }
}

// Where each handed-out text begins in the whole input, whatever the chunks.
TEST(LineReader, NamesWhereEachLineBegins) {
    using O = mat::Overlong;
    struct Case {
        O policy;
        std::string in;
        std::vector<std::uint64_t> offsets;
    } cases[] = {
        {O::CUT, "ab\ncdefgh\n\nxy", {0, 3, 10, 11}},
        {O::DROP, "abcdefg\nx\nabcde", {0, 8, 10}},
        {O::SPLIT, "abcdefghij\nab", {0, 4, 8, 11}},  // a piece: where the piece begins
    };
    for (const Case &c : cases) {
        for (std::size_t chunk = 1; chunk <= c.in.size(); ++chunk) {
            SCOPED_TRACE(testing::Message() << "\"" << c.in << "\" in chunks of " << chunk);
            mat::LineReader<4> r(c.policy);
            std::vector<std::uint64_t> got;
            auto take = [&](std::string_view, bool) { got.push_back(r.line_offset()); };
            for (std::size_t i = 0; i < c.in.size(); i += chunk)
                r.feed(c.in.data() + i, std::min(chunk, c.in.size() - i), take);
            r.finish(take);
            EXPECT_EQ(got, c.offsets);
        }
    }
}

TEST(LineReader, HoldsOnlyTheOpenLineAndFinishesOnce) {
    mat::LineReader<8> r(mat::Overlong::CUT);
    int calls = 0;
    auto count = [&](std::string_view, bool) { ++calls; };
    r.feed("done\nopen", 9, count);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(r.pending(), 4u);
    r.finish(count);
    r.finish(count);  // nothing held any more
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(r.pending(), 0u);
}

// --- text escaper ---

TEST(TextEscape, EachPolicy) {
    using K = mat::EscapePolicy::Keep;
    using M = mat::EscapePolicy::Mark;
    const std::string mixed = "a\x01 b\x7f\xc3\xa9\n";  // a control, DEL, an é, a line feed
    // Not printable: a C1 control, a surrogate, an overlong form, beyond U+10FFFF, a cut one.
    const std::string bad_utf8 = "\xc2\x85|\xed\xa0\x80|\xc0\xaf|\xf4\x90\x80\x80|\xe2\x82";
    struct Case {
        mat::EscapePolicy policy;
        std::string in, out;
    } cases[] = {
        {{K::NOT_CONTROL, M::HEX}, mixed, "a\\x01 b\\x7f\xc3\xa9\\x0a"},
        {{K::NOT_CONTROL, M::QUESTION_MARK}, mixed, "a? b?\xc3\xa9?"},
        {{K::NOT_CONTROL, M::HEX}, "\xff\xfe", "\xff\xfe"},  // high bytes pass as they are
        {{K::PRINTABLE_UTF8, M::QUESTION_MARK}, mixed, "a? b?\xc3\xa9?"},
        {{K::PRINTABLE_UTF8, M::QUESTION_MARK}, bad_utf8, "??|???|??|????|??"},
        {{K::PRINTABLE_UTF8, M::HEX},
         "\xf0\x9f\x98\x80\xe2\x82\xac",
         "\xf0\x9f\x98\x80\xe2\x82\xac"},
        {{K::GRAPHIC_ASCII, M::HEX}, "tty ACM\x1b\xc3\xa9", "tty\\x20ACM\\x1b\\xc3\\xa9"},
        {{K::GRAPHIC_ASCII, M::HEX}, std::string("a\0b", 3), "a\\x00b"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(mat::escaped(c.in, c.policy), c.out);
    }
}

TEST(TextEscape, IntoABufferNeverCutsAMarkOrACharacter) {
    const mat::EscapePolicy hex{mat::EscapePolicy::Keep::GRAPHIC_ASCII,
                                mat::EscapePolicy::Mark::HEX};
    const mat::EscapePolicy utf8{mat::EscapePolicy::Keep::PRINTABLE_UTF8,
                                 mat::EscapePolicy::Mark::QUESTION_MARK};
    struct Case {
        mat::EscapePolicy policy;
        std::string in;
        std::size_t size;
        std::string out;
    } cases[] = {
        {hex, "ab\x01", 7, "ab\\x01"},  // exactly room for the mark and the NUL
        {hex, "ab\x01", 6, "ab"},       // not for the whole mark: left out
        {hex, "abc", 3, "ab"},
        {hex, "abc", 1, ""},
        {utf8, "a\xc3\xa9", 3, "a"},  // the é needs two bytes
        {utf8, "a\xc3\xa9", 4, "a\xc3\xa9"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.in << " in " << c.size);
        char buf[16];
        std::memset(buf, 'Z', sizeof buf);
        mat::escape_into(c.in, c.policy, buf, c.size);
        EXPECT_EQ(std::string(buf), c.out);
        EXPECT_EQ(buf[c.size], 'Z');  // nothing written beyond size
    }
    char untouched = 'Z';
    mat::escape_into("abc", hex, &untouched, 0);
    EXPECT_EQ(untouched, 'Z');
}

// --- numbers ---

template <class T>
void expect_number(const char *text, bool ok, T want = T{}) {
    SCOPED_TRACE(text);
    T v = T{42};
    EXPECT_EQ(mat::parse_number(text, v), ok);
    EXPECT_EQ(v, ok ? want : T{42});  // unchanged when it is no number
}

TEST(ParseNumber, WholeTextOnly) {
    expect_number<std::uint64_t>("0", true, 0);
    expect_number<std::uint64_t>("18446744073709551615", true, UINT64_MAX);
    expect_number<std::uint16_t>("65535", true, 65535);
    expect_number<int>("-5", true, -5);
    expect_number<double>("1.5", true, 1.5);
    expect_number<double>("-2e3", true, -2000.0);
    for (const char *bad :
         {"", " 1", "1 ", "+1", "-1", "0x10", "12a", "1.0", "18446744073709551616"})
        expect_number<std::uint64_t>(bad, false);
    expect_number<std::uint16_t>("65536", false);
    for (const char *bad : {"", "inf", "nan", "1e999", "1,5", ".", "+1", " 1", "0x1p3"})
        expect_number<double>(bad, false);
}

TEST(ParseNumber, HexDigit) {
    std::string seen;
    for (int c = 0; c < 256; ++c) {
        const int d = mat::hex_digit(static_cast<char>(c));
        if (d < 0) continue;
        seen += std::to_string(d) + ",";
        EXPECT_TRUE(std::isxdigit(c)) << c;
    }
    EXPECT_EQ(seen, "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,10,11,12,13,14,15,");
    static_assert(mat::hex_digit('f') == 15 && mat::hex_digit('G') == -1);
}

}  // namespace
