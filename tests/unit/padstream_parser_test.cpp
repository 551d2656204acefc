// The record parser fed byte streams; standard output and log captured in memory streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "hex_dump.h"
#include "padstream_records.h"
#include "record_parser.h"
#include "record_printer.h"

using namespace padtest;

namespace {

struct MemStream {
    char *buf = nullptr;
    size_t len = 0;
    FILE *fp = open_memstream(&buf, &len);
    ~MemStream() {
        if (fp) fclose(fp);
        free(buf);
    }
    std::string text() {
        fflush(fp);
        return std::string(buf, len);
    }
};

struct Parsed {
    std::string out, log;
    uint64_t counter = 0;
};

struct Parse {
    bool log = true;
    bool not_null = false;
    bool debug = false;
};

Parsed parse(const std::string &bytes, Parse p = {}) {
    MemStream out, log;
    RecordPrinter printer(out.fp, p.log ? log.fp : nullptr);
    auto parser = std::make_unique<RecordParser>(printer.sink(), p.log ? log.fp : nullptr,
                                                 p.not_null, p.debug);
    for (unsigned char c : bytes)
        parser->feed(c);
    return Parsed{out.text(), log.text(), parser->counter};
}

// As the reading loop feeds the parser: each chunk of the line's buffer first to feed_values,
// the byte it stops at to feed.
Parsed parse_in_chunks(const std::string &bytes, size_t chunk, Parse p = {}) {
    MemStream out, log;
    RecordPrinter printer(out.fp, p.log ? log.fp : nullptr);
    auto parser = std::make_unique<RecordParser>(printer.sink(), p.log ? log.fp : nullptr,
                                                 p.not_null, p.debug);
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.data());
    for (size_t start = 0; start < bytes.size(); start += chunk) {
        const size_t end = std::min(bytes.size(), start + chunk);
        size_t pos = start;
        while (pos < end) {
            size_t taken = parser->feed_values(data + pos, end - pos);
            pos += taken;
            if (taken == 0) parser->feed(data[pos++]);
        }
    }
    return Parsed{out.text(), log.text(), parser->counter};
}

std::string stream(std::initializer_list<Record> records) {
    std::string s;
    for (const Record &r : records)
        s += r.bytes();
    return s + ff(1);
}

const Values EXAMPLE = image_values({0x0102, 0x0304});

}  // namespace

TEST(RecordParser, WorkedExampleGivesLineAndFullTrace) {
    Record r = image(EXAMPLE);
    ASSERT_EQ(r.check, "0206");
    Parsed run = parse(stream({r}), {.debug = true});
    EXPECT_EQ(run.out, a_line(EXAMPLE));
    EXPECT_EQ(run.log,
              "START\nDESCRIPTION\nBEFORE_DATA ( 41 1c 10)\nDATA (n=448)\nBEFORE_CHECK\nCHECK\n"
              "\"0206\" == 0206 ==? 0206 HEUREKA!\n1 records read.\nSTART\n");
}

TEST(RecordParser, StatusRecordPrintsLineAndLogEcho) {
    Record r = status("OK");
    ASSERT_EQ(r.check, "0004");
    Parsed run = parse(stream({r}));
    EXPECT_EQ(run.out, "# OK\n");
    EXPECT_EQ(run.log, "1 records read.\n-> OK\n");

    // Status text passes unchanged, NUL bytes included; status records print under -n too.
    std::string text("a\0b\x01", 4);
    run = parse(stream({status(text)}), {.log = false, .not_null = true});
    EXPECT_EQ(run.out, "# " + text + "\n");
}

TEST(RecordParser, BLayoutIs28LinesOf16ThenEmptyLine) {
    Values v(448);
    for (size_t i = 0; i < v.size(); i++)
        v[i] = static_cast<uint16_t>(i * 100);
    Parsed run = parse(stream({image(v, 'B')}), {.log = false});
    std::string want;
    for (size_t i = 0; i < 448; i++) {
        if (i % 16) want += ',';
        want += std::to_string(v[i]);
        if ((i + 1) % 16 == 0) want += '\n';
    }
    EXPECT_EQ(run.out, want + "\n");
}

TEST(RecordParser, ValuesUseFullRangeAndLowByteFF) {
    // 0x00FF and 0x01FF are values, not frame bytes; the last value's low byte 0xFF is followed by
    // the end mark, three 0xFF in a row.
    // Digit-count boundaries of the decimal output too.
    Values v =
        image_values({0x00FF, 0x01FF, 0xFEFF, 0x7FFF, 9, 10, 99, 100, 999, 1000, 9999, 10000, 0});
    v[447] = 0x12FF;
    Parsed run = parse(stream({image(v)}), {.log = false});
    EXPECT_EQ(run.out, a_line(v));
    EXPECT_EQ(run.out.substr(0, 60),
              "255,511,65279,32767,9,10,99,100,999,1000,9999,10000,0,0,0,0,");
}

// The bulk path for image values gives what byte-by-byte feeding gives, wherever the chunks end:
// low bytes 0xFF, zero images under -n, too few and too many values, status text, B layout.
TEST(RecordParser, ValuesInChunksAsByteByByte) {
    Values v = image_values({0x00FF, 0x01FF, 0xFEFF, 0, 9, 10000});
    v[447] = 0x12FF;
    Values overflow = image_values({}, 2100);
    overflow[1998] = 0x03FF;
    const std::string bytes =
        stream({image(v), image(image_values({})), image(image_values({})),
                image(image_values({1, 2}, 447)), image(overflow), status("Bild 1 OK"),
                image(v, 'B'), image(image_values({7}, 449)), image(v)});
    for (Parse p : {Parse{}, Parse{.not_null = true}, Parse{.debug = true}}) {
        const Parsed whole = parse(bytes, p);
        ASSERT_NE(whole.out.find("255,511,65279,0,9,10000"), std::string::npos);
        for (size_t chunk : {1, 2, 3, 5, 64, 897, 4096}) {
            SCOPED_TRACE(chunk);
            const Parsed run = parse_in_chunks(bytes, chunk, p);
            EXPECT_EQ(run.out, whole.out);
            EXPECT_EQ(run.log, whole.log);
            EXPECT_EQ(run.counter, whole.counter);
        }
    }
}

TEST(RecordParser, ValueCountMustBe448) {
    struct Case {
        size_t n;
        const char *trace;
    };
    for (Case c : {Case{447, "n_data==447 => INIT\n"}, Case{449, "n_data==449 => INIT\n"},
                   Case{448, "BEFORE_CHECK\nCHECK\n"}}) {
        SCOPED_TRACE(c.n);
        Values v = image_values({1, 2, 3}, c.n);
        Parsed run = parse(stream({image(v)}), {.debug = true});
        EXPECT_EQ(run.out, c.n == 448 ? a_line(v) : "");
        EXPECT_NE(run.log.find(std::string("BEFORE_DATA ( 41 1c 10)\nDATA (n=448)\n") + c.trace),
                  std::string::npos)
            << run.log;
    }
}

// The check field is read as sscanf "%4x" reads this record's characters alone.
TEST(RecordParser, CheckFieldReading) {
    struct Case {
        uint16_t value;     // the record's XOR check (its first value, the rest zero)
        std::string field;  // the check field it carries
        bool accepted;
    };
    const Case cases[] = {
        {0x1A2B, "1A2B", true},
        {0x1A2B, "1a2b", true},
        {0x1A2B, "1A2B9", true},  // five characters: the first four digits count
        {0x1A2B, "1A2", false},
        {0x01A2, "1A2", true},    // short field, no padding
        {0x0206, "  206", true},  // leading blanks skipped, then up to four characters
        {0x0206, "+206", true},   // the sign counts among the four
        {0x0020, "0x206", true},  // so does the prefix: "0x20"
        {0x0206, "0x206", false},
        {0x0002,
         std::string("02\0"
                     "6",
                     4),
         true},  // a NUL ends the text
        {0x0206, "02 06", false},
        {0x0206, "G206", false},  // nothing converted
        {0x0000, "-0", true},
        {0x0001, "-1", false},                          // 0xffffffff: all 32 bits are compared
        {0x0206, std::string(16, ' ') + "0206", true},  // 20 characters: still held
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.field);
        Record r = image(image_values({c.value}));
        r.check = c.field;
        Parsed run = parse(stream({r}), {.log = false});
        EXPECT_EQ(run.out.empty(), !c.accepted);
    }
}

TEST(RecordParser, ShortCheckFieldAfterLongOneReadsOnlyItsOwnCharacters) {
    Record first = image(image_values({0x1A2B}));
    first.check = "1A2B9";
    Record second = image(image_values({0x001A}));
    second.check = "1A";
    Parsed run = parse(stream({first, second}), {.log = false});
    EXPECT_EQ(run.out, a_line(image_values({0x1A2B})) + a_line(image_values({0x001A})));
}

TEST(RecordParser, RejectedChecksTraceBothLines) {
    Record bad = image(EXAMPLE);
    bad.check = "0207";
    Parsed run = parse(stream({bad}), {.debug = true});
    EXPECT_EQ(run.out, "");
    const std::string cmp = "\"0207\" == 0207 ==? 0206";
    EXPECT_NE(run.log.find("CHECK\n" + cmp + " uff!\n" + cmp + " MIST! => INIT\n"),
              std::string::npos)
        << run.log;

    // An unreadable field shows the last value read before (0207 here, then 0 from a fresh start).
    Record unreadable = image(EXAMPLE);
    unreadable.check = "zz";
    run = parse(stream({bad, unreadable}), {.debug = true});
    EXPECT_NE(run.log.find("CHECK\n uff!\n\"zz\" == 0207 ==? 0206 MIST! => INIT\n"),
              std::string::npos)
        << run.log;
    run = parse(stream({unreadable}), {.debug = true});
    EXPECT_NE(run.log.find(" uff!\n\"zz\" == 0000 ==? 0206 MIST! => INIT\n"), std::string::npos);
    EXPECT_EQ(run.counter, 0u);
}

TEST(RecordParser, FieldBounds) {
    // 20 description bytes are held, a 21st abandons the record without a trace.
    Record d20 = status("OK");
    d20.description = "STAT" + std::string(16, 'x');
    Record d21 = d20;
    d21.description += 'x';
    EXPECT_EQ(parse(stream({d20}), {.log = false}).out, "# OK\n");
    Parsed run = parse(stream({d21}), {.debug = true});
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.log.rfind("START\nDESCRIPTION\nSTART\n", 0), 0u) << run.log;  // no "INIT"
    EXPECT_EQ(run.log.find("INIT"), std::string::npos) << run.log;

    // 20 check characters are held, a 21st abandons the record with "INIT".
    Record c21 = status("OK");
    c21.check = "0004" + std::string(17, 'x');
    run = parse(stream({c21}), {.debug = true});
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.log.find("CHECK\nINIT\n"), std::string::npos) << run.log;

    // Status text: 1999 bytes accepted, 2000 abandoned with "INIT".
    std::string t1999(1999, 'a'), t2000(2000, 'a');
    EXPECT_EQ(parse(stream({status(t1999)}), {.log = false}).out, "# " + t1999 + "\n");
    run = parse(stream({status(t2000)}), {.debug = true});
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.log.find("DATA (n=-1)\nINIT\n"), std::string::npos);

    // An image data field that runs to 2000 values stops there too.
    run = parse(stream({image(image_values({}, 2100))}), {.debug = true});
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.log.find("DATA (n=448)\nINIT\n"), std::string::npos);
}

TEST(RecordParser, DescriptionKinds) {
    struct Case {
        std::string description;
        bool accepted;
    };
    const Case cases[] = {
        {"A\x1c\x10", true},     {"A\x1c\x10zz", true},  // bytes behind are ignored
        {"B\x1c\x10\x01", true}, {"A", false},          {"A\x1c", false},
        {"C\x1c\x10", false},    {"STA", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.description);
        Record r = image(EXAMPLE);
        r.description = c.description;
        EXPECT_EQ(parse(stream({r}), {.log = false}).out.empty(), !c.accepted);
    }
    // Stale bytes of the record before do not complete a short description.
    Record a_alone = image(EXAMPLE);
    a_alone.description = "A";
    EXPECT_EQ(parse(stream({image(EXAMPLE), a_alone}), {.log = false}).out, a_line(EXAMPLE));
}

// ff_count: four 0xFF before the first description; after an accepted or rejected record one
// is enough; the two resets (short sync, unknown kind) demand four again.
TEST(RecordParser, SyncRunCounting) {
    auto with_sync = [](Record r, int n) {
        r.sync = n;
        return r;
    };
    Record good = image(EXAMPLE);
    Record bad_check = good;
    bad_check.check = "0000";
    Record unknown = good;
    unknown.description = "A";
    const std::string L = a_line(EXAMPLE);
    struct Case {
        const char *name;
        std::string bytes;
        std::string out;
    };
    const Case cases[] = {
        {"three at start", stream({with_sync(good, 3)}), ""},
        {"four at start", stream({with_sync(good, 4)}), L},
        {"one after accepted", stream({good, with_sync(good, 1)}), L + L},
        // The 0xFF that ends a rejected check field is spent on the check: one more is needed.
        {"one after rejected check", stream({bad_check, with_sync(good, 1)}), ""},
        {"two after rejected check", stream({bad_check, with_sync(good, 2)}), L},
        {"one after unknown kind", stream({unknown, with_sync(good, 1)}), ""},
        {"three after unknown kind", stream({unknown, with_sync(good, 3)}), ""},
        {"four after unknown kind", stream({unknown, with_sync(good, 4)}), L},
        // A short run resets the count: the next record needs four again.
        {"three after short run", ff(2) + "x" + stream({with_sync(good, 3)}), ""},
        {"four after short run", ff(2) + "x" + stream({with_sync(good, 4)}), L},
        {"stray byte after accepted swallows next",
         stream({good}) + "x" + stream({with_sync(good, 1)}), L},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse(c.bytes, {.log = false}).out, c.out);
    }
}

TEST(RecordParser, NotNullSuppressesRepeatedZeroImages) {
    const Values Z = image_values();
    const Values N = image_values({7});
    Parsed run =
        parse(stream({image(N), image(Z), image(Z), image(Z), image(N)}), {.not_null = true});
    EXPECT_EQ(run.out, a_line(N) + a_line(Z) + a_line(N));
    EXPECT_EQ(run.counter, 5u);  // suppressed images still count

    // A first image of zeros is printed; the next zero image is not.
    EXPECT_EQ(parse(stream({image(Z), image(Z)}), {.not_null = true}).out, a_line(Z));

    // A non-zero value in a rejected record re-arms printing.
    Record rejected = image(N);
    rejected.check = "0000";
    EXPECT_EQ(parse(stream({image(Z), image(Z), rejected, image(Z)}), {.not_null = true}).out,
              a_line(Z) + a_line(Z));

    // Without -n every image is printed.
    EXPECT_EQ(parse(stream({image(Z), image(Z)}), {}).out, a_line(Z) + a_line(Z));
}

TEST(RecordParser, RecordCountLineAt1And101And201) {
    std::string bytes;
    for (int i = 0; i < 250; i++) {
        bytes += (i % 3 == 0 ? status("s") : image(image_values())).bytes();
    }
    Parsed run = parse(bytes + ff(1), {.not_null = true});
    std::string counts;
    size_t pos = 0;
    while ((pos = run.log.find(" records read.\n", pos)) != std::string::npos) {
        size_t start = run.log.rfind('\n', pos);
        counts += run.log.substr(start == std::string::npos ? 0 : start + 1, pos - start - 1) + ";";
        pos++;
    }
    EXPECT_EQ(counts, "1;101;201;");
    EXPECT_EQ(run.counter, 250u);

    // Without a log nothing is counted, and -d traces nothing.
    run = parse(bytes + ff(1), {.log = false, .debug = true});
    EXPECT_EQ(run.counter, 0u);
}

TEST(HexDump, LineFeedBeforeNonFFAfterFF) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"\x41\xFF\xFF\x42", " 41 ff ff\n 42"},
        {std::string("\xFF\x00\xFF\xFF", 4), " ff\n 00 ff ff"},
        {"\x01\x02", " 01 02"},
    };
    for (const Case &c : cases) {
        MemStream out;
        HexDump dump(out.fp);
        for (unsigned char ch : c.in)
            dump.feed(ch);
        EXPECT_EQ(out.text(), c.out);
    }
}
