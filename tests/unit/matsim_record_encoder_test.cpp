// The records matsim sends, checked byte for byte against hand-built wire images.
#include "record_encoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using matsim::Image;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::initializer_list<int> list) {
    Bytes b;
    for (int v : list)
        b.push_back(static_cast<std::uint8_t>(v));
    return b;
}

void append(Bytes &to, const Bytes &more) {
    to.insert(to.end(), more.begin(), more.end());
}

TEST(MatsimRecordEncoder, ARecordOnTheWireByteForByte) {
    Image img{};
    img[0] = 0x0102;
    img[1] = 0x0304;
    Bytes want =
        bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x41, 0x1C, 0x10, 0xFF, 0x01, 0x02, 0x03, 0x04});
    want.insert(want.end(), 446 * 2, 0x00);
    append(want, bytes({0xFF, 0xFF, '0', '2', '0', '6'}));
    EXPECT_EQ(matsim::encode_image('A', img), want);
    EXPECT_EQ(matsim::image_check(img), 0x0206);

    // B differs only in the kind letter; a longer separator only in the run of 0xFF.
    Bytes b = matsim::encode_image('B', img, 3);
    ASSERT_EQ(b.size(), want.size() + 2);
    EXPECT_EQ(b[6], 0x42);
    EXPECT_EQ(Bytes(b.begin() + 9, b.begin() + 12), bytes({0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(Bytes(b.begin() + 12, b.end()), Bytes(want.begin() + 10, want.end()));
}

TEST(MatsimRecordEncoder, StatusRecordOK) {
    Bytes want = bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 'S', 'T', 'A', 'T', 0xFF, 0x4F, 0x4B,
                        0xFF, 0xFF, '0', '0', '0', '4'});
    EXPECT_EQ(matsim::encode_status("OK"), want);
    EXPECT_EQ(matsim::status_check("OK"), 0x0004);
}

TEST(MatsimRecordEncoder, StatusTextNeverCarriesFrameByte) {
    const std::string text = std::string("a\xFF") + "b";
    Bytes rec = matsim::encode_status(text);
    // sync 6 + "STAT" + separator, then the text: "ab", then the end mark.
    EXPECT_EQ(Bytes(rec.begin() + 11, rec.begin() + 13), bytes({'a', 'b'}));
    EXPECT_EQ(rec[13], 0xFF);
    EXPECT_EQ(matsim::status_check(text), 'a' ^ 'b');
    // An empty text still makes a record of one byte.
    Bytes empty = matsim::encode_status("");
    EXPECT_EQ(empty.size(), 6u + 4 + 1 + 1 + 2 + 4);
}

TEST(MatsimRecordEncoder, ValuesAndChecks) {
    struct Case {
        const char *what;
        std::vector<std::pair<int, std::uint16_t>> set;  // index, value
        std::uint16_t check;
        const char *field;
    };
    const Case cases[] = {
        {"all zero", {}, 0x0000, "0000"},
        {"equal values cancel", {{5, 0x1234}, {300, 0x1234}}, 0x0000, "0000"},
        {"255 and 511 are values", {{0, 255}, {1, 511}}, 255 ^ 511, "0100"},
        {"hex letters upper case", {{0, 0xABCD}}, 0xABCD, "ABCD"},
        {"high byte 0xFF clamped", {{0, 0xFFFF}}, 0xFEFF, "FEFF"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Image img{};
        for (auto [i, v] : c.set)
            img[static_cast<std::size_t>(i)] = v;
        EXPECT_EQ(matsim::image_check(img), c.check);
        Bytes rec = matsim::encode_image('A', img);
        ASSERT_EQ(rec.size(), 6u + 3 + 1 + 896 + 2 + 4);
        EXPECT_EQ(std::string(rec.end() - 4, rec.end()), c.field);
        for (auto [i, v] : c.set) {
            std::uint16_t sent = static_cast<std::uint16_t>(rec[10 + 2 * i] << 8 | rec[11 + 2 * i]);
            EXPECT_EQ(sent, matsim::clamp_value(v));
        }
    }
}

TEST(MatsimRecordEncoder, NoDoubleFrameByteInsideDataField) {
    // Every value with the low byte 0xFF, the worst case; the last one gives FF then the end mark.
    Image img;
    img.fill(0x01FF);
    img[447] = 0xFFFF;  // clamps to FE FF
    Bytes rec = matsim::encode_image('B', img);
    for (std::size_t i = 10; i + 1 < 10 + 896; ++i) {
        ASSERT_FALSE(rec[i] == 0xFF && rec[i + 1] == 0xFF) << "at " << i;
    }
    // 447 x 0x01FF xor 0xFEFF = 0xFF00
    EXPECT_EQ(Bytes(rec.begin() + 10 + 894, rec.end()),
              bytes({0xFE, 0xFF, 0xFF, 0xFF, 'F', 'F', '0', '0'}));
}

}  // namespace

namespace {

// The record boundary as a listener that knows no framing finds it: FF FF, four letters or
// digits, six FF, an upper-case letter; a byte that breaks the match is not tried again at the
// first position. Returns the letter, or 0 when the pattern is not complete within 2001 bytes.
char boundary_letter(const std::vector<std::uint8_t> &s, std::size_t start) {
    auto alnum = [](std::uint8_t c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    };
    int pos = 0;
    for (std::size_t i = start; i < s.size() && i < start + 2001; ++i) {
        const std::uint8_t c = s[i];
        bool ok;
        if (pos < 2 || (pos >= 6 && pos < 12)) {
            ok = c == 0xFF;
        } else if (pos < 6) {
            ok = alnum(c);
        } else {
            ok = c >= 'A' && c <= 'Z';
        }
        if (!ok) {
            pos = 0;
            continue;
        }
        if (++pos == 13) return static_cast<char>(c);
    }
    return 0;
}

TEST(MatsimRecordEncoder, BoundaryPatternFoundFromAnyStart) {
    // Values chosen so that low bytes of 0xFF and hex letters in the checks occur.
    for (char kind : {'A', 'B'}) {
        SCOPED_TRACE(kind);
        std::vector<std::uint8_t> stream;
        for (int r = 0; r < 5; ++r) {
            Image img{};
            for (std::size_t i = 0; i < img.size(); ++i) {
                img[i] = static_cast<std::uint16_t>((i * 37 + r * 11) % 700 == 0 ? 0x01FF : i * r);
            }
            matsim::append_image(stream, kind, img);
            if (r == 2) matsim::append_status(stream, "Bild 3 OK");
        }
        for (std::size_t start = 0; start + 2001 < stream.size(); start += 7) {
            const char got = boundary_letter(stream, start);
            ASSERT_TRUE(got == kind || got == 'S') << "start " << start << " got " << int(got);
        }
    }
}

}  // namespace
