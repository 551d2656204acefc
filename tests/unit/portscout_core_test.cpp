// Recognisers, mat-type look-up, speed names and the inotify event walk, fed bytes directly.
#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <climits>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "event_walk.h"
#include "mat_types.h"
#include "recognisers.h"
#include "scan_memory.h"
#include "speed_names.h"

namespace {

// Runs of 0xFF are built here and joined with + because a hex escape in a literal swallows the hex
// digits after it: "\xff30AF" would be one oversized escape, not 0xFF and four characters.
std::string ff(size_t n) {
    return std::string(n, '\xff');
}

// Feeds bytes until the matcher reports the pattern; the count of bytes fed, or 0 for none.
size_t match_at(const std::string &bytes, MATTENTYP *type = nullptr) {
    BinPatternMatcher m;
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Where char is signed, '\xff' is -1; the cast gives the matcher 255.
        if (m.feed(static_cast<unsigned char>(bytes[i]))) {
            if (type) *type = m.mat_type();
            return i + 1;
        }
    }
    return 0;
}

// A boundary is two 0xFF, four check characters, six 0xFF and the letter of the record that
// follows: 2 + 4 + 6 + 1 = 13 bytes. The final letter decides the type, A giving MT_SAT_1 and B or
// S giving MT_STD. With five 0xFF in front, the third breaks the match and is dropped, the last
// two start a new one, and the end comes at 5 + 4 + 6 + 1 = 16.
TEST(BinPattern, RecordBoundaries) {
    struct Case {
        const char *what;
        std::string bytes;
        size_t at;  // bytes fed when recognised, 0: not recognised
        MATTENTYP type;
    } cases[] = {
        {"A record follows", ff(2) + "30AF" + ff(6) + "A", 13, MT_SAT_1},
        {"B record follows", ff(2) + "30AF" + ff(6) + "B", 13, MT_STD},
        {"status record follows", ff(2) + "0004" + ff(6) + "S", 13, MT_STD},
        {"lower-case check letters", ff(2) + "a0f9" + ff(6) + "A", 13, MT_SAT_1},
        {"lower-case letter at the end", ff(2) + "30AF" + ff(6) + "a", 0, MT_STD},
        {"digit at the end", ff(2) + "30AF" + ff(6) + "1", 0, MT_STD},
        {"seventh 0xFF at the end", ff(2) + "30AF" + ff(7) + "A", 0, MT_STD},
        {"three 0xFF before the check", ff(3) + "30AF" + ff(6) + "A", 0, MT_STD},
        {"five 0xFF before the check", ff(5) + "30AF" + ff(6) + "A", 16, MT_SAT_1},
        {"check of three characters", ff(2) + "30A" + ff(6) + "A", 0, MT_STD},
        {"punctuation in the check", ff(2) + "30-F" + ff(6) + "A", 0, MT_STD},
        {"five 0xFF in the sync run", ff(2) + "30AF" + ff(5) + "A", 0, MT_STD},
        {"garbage, then a boundary",
         std::string("\x01\x02") + ff(1) + "Z" + ff(2) + "1234" + ff(6) + "B", 17, MT_STD},
    };
    for (const auto &c : cases) {
        // No case expects MT_SAT, so a match that left the type unset would fail the comparison
        // below.
        MATTENTYP type = MT_SAT;
        EXPECT_EQ(match_at(c.bytes, &type), c.at) << c.what;
        if (c.at) {
            EXPECT_EQ(type, c.type) << c.what;
        }
    }
}

TEST(BinPattern, FailedByteIsNotRetestedAtTheStart) {
    // The 0xFF that breaks a match at position 3 is dropped, so "FF FF FF" never restarts there,
    // but after it a fresh pair of 0xFF does.
    std::string s = ff(3) + "1234" + ff(6) + "A" + ff(2) + "1234" + ff(6) + "A";
    // The string is 14 + 13 = 27 bytes, and the first record must not match at byte 14. Its six
    // 0xFF are used up as two pairs, each followed by a dropped byte, so its A falls at the start
    // of the pattern and the second record is matched whole.
    EXPECT_EQ(match_at(s), s.size());
}

// n() is the length of the run in progress, not a total: "123.45" ends at 2, for the two digits
// after the point. A run is done at 201 characters; 200 are not enough.
TEST(AsciiRun, RunsOfSensibleCharacters) {
    struct Case {
        const char *what;
        std::string bytes;
        int n;
        bool done;
    } cases[] = {
        {"201 digits", std::string(201, '7'), 201, true},
        {"200 then a blank", std::string(200, '1') + " ", 0, false},
        {"200 then one more", std::string(200, '1') + " " + std::string(201, ','), 201, true},
        {"digits, commas, CR, LF",
         std::string(50, '1') + std::string(50, ',') + std::string(50, '\r') +
             std::string(51, '\n'),
         201, true},
        {"bit 7 cleared: 0xB0 is the digit 0", std::string(201, '\xb0'), 201, true},
        {"point ends a run", "123.45", 2, false},
        {"minus ends a run", "12-3", 1, false},
        {"letter ends a run", "12a", 0, false},
    };
    for (const auto &c : cases) {
        AsciiRun run;
        for (char ch : c.bytes)
            run.feed(static_cast<unsigned char>(ch));
        EXPECT_EQ(run.n(), c.n) << c.what;
        EXPECT_EQ(run.done(), c.done) << c.what;
    }
}

// A line feed counts when only CRs, or nothing, stand between it and the line feed before it. A
// blank makes the line non-empty, and the first line feed of the input has none before it to count
// from. The two empty lines need not be adjacent: in "group ends" they are completed at bytes 9
// and 14.
TEST(BlankLineWait, CountsEmptyLines) {
    struct Case {
        const char *what;
        std::string bytes;
        int empty;
        size_t done_after;  // bytes fed when two were counted; 0: not done
    } cases[] = {
        {"three line feeds", "\n\n\n", 2, 3},
        {"CR LF CR LF", "\r\n\r\n", 1, 0},
        {"LF blank LF", "\n \n", 0, 0},
        {"a line feed at the start counts not", "\n\n", 1, 0},
        {"group ends", "1,2\n3,4\n\n5,6\n\n7", 2, 14},
        {"CR LF group ends", "1,2\r\n\r\n3\r\n\r\nS", 2, 12},
        {"bit 7 cleared", "1\x8a\x8a\x8a", 2, 4},
    };
    for (const auto &c : cases) {
        BlankLineWait w;
        size_t done_after = 0;
        // Feeding stops at the byte that completes the wait, so empty_lines() is read at that
        // moment and not after the rest of the input.
        for (size_t i = 0; i < c.bytes.size() && !done_after; ++i) {
            if (w.feed(static_cast<unsigned char>(c.bytes[i]))) done_after = i + 1;
        }
        EXPECT_EQ(w.empty_lines(), c.empty) << c.what;
        EXPECT_EQ(done_after, c.done_after) << c.what;
    }
}

// A line ends at its line feed, at a digit in first place, or when the buffer is full. CR is left
// out of the text, while bit 7 is kept, unlike in the two recognisers above. An empty
// identification looks up as index 0, an unknown one as -1.
TEST(IdentReader, LinesAndTheirTypes) {
    struct Case {
        const char *what;
        std::string bytes;
        std::string ident;
        int type_index;  // into mt_namen, -1: no type
    } cases[] = {
        {"S-1 with CR LF", "S-1\r\n", "S-1", 2},
        {"S with LF", "S\n", "S", 1},
        {"data line: digit first", "123,4\n", "", 0},
        {"empty line", "\n", "", 0},
        {"lower-case s", "s\n", "s", -1},
        {"S1: a digit ends only at the start", "S1\n", "S1", -1},
        {"S-2", "S-2\n", "S-2", -1},
        {"bit 7 kept in the text",
         "S\xad"
         "1\n",
         "S\xad"
         "1",
         -1},
        {"70 characters: the first 59", std::string(70, 'Q'), std::string(59, 'Q'), -1},
    };
    for (const auto &c : cases) {
        IdentReader r;
        size_t used = 0;
        bool done = false;
        // The bound on used ends the loop for a reader that never completes; the check on done
        // then reports it.
        while (!done && used < c.bytes.size())
            done = r.feed(static_cast<unsigned char>(c.bytes[used++]));
        EXPECT_TRUE(done) << c.what;
        EXPECT_EQ(std::string(r.ident()), c.ident) << c.what;
        EXPECT_EQ(mt_lookup(r.ident(), IDENT_BUF_LEN), c.type_index) << c.what;
    }
}

// Fed on after a full line, the reader keeps its identification and its bound.
TEST(IdentReader, BytesAfterAFullBufferAreNotKept) {
    IdentReader r;
    const std::string line(IDENT_BUF_LEN + 40, 'Q');
    int completions = 0;
    for (char ch : line)
        completions += r.feed(static_cast<unsigned char>(ch)) ? 1 : 0;
    // IDENT_BUF_LEN is 60 here, 59 characters and the terminator. Of the 100 bytes fed, the first
    // 58 return false and the other 42 each return true again.
    EXPECT_EQ(completions, static_cast<int>(line.size() - (IDENT_BUF_LEN - 2)));  // the 59th on
    EXPECT_EQ(std::string(r.ident()), std::string(IDENT_BUF_LEN - 1, 'Q'));
}

TEST(MatTypes, NamesInTheirOrder) {
    EXPECT_STREQ(mt_name(MT_STD), "MT_STD");
    EXPECT_STREQ(mt_name(MT_SAT), "MT_SAT");
    EXPECT_STREQ(mt_name(MT_SAT_1), "MT_SAT_1");
}

// Speeds above B230400 are "unknown" although termios defines them, and so is B0.
TEST(SpeedNames, KnownAndUnknown) {
    const std::pair<speed_t, const char *> cases[] = {
        {B50, "B50"},       {B134, "B134"},       {B9600, "B9600"},
        {B19200, "B19200"}, {B57600, "B57600"},   {B230400, "B230400"},
        {B0, "unknown"},    {B460800, "unknown"}, {B4000000, "unknown"}};
    for (const auto &[speed, name] : cases)
        EXPECT_STREQ(speed2string(speed), name) << name;
}

// A buffer of inotify events laid out as the kernel does: fixed part, then a padded name.
class EventBuffer {
  public:
    // With len 0 the field is sized for the name and its terminator, rounded up to 16: "ttyACM0"
    // needs 8 and gets 16, a 16-character name gets 32. An empty name gets no field at all. A len
    // given by the caller is used as it is, and a name that fills it has no terminator.
    EventBuffer &add(uint32_t mask, const std::string &name, size_t len = 0) {
        if (!name.empty() && len == 0) len = (name.size() + 1 + 15) / 16 * 16;
        inotify_event ev{};
        ev.wd = 1;
        ev.mask = mask;
        ev.len = static_cast<uint32_t>(len);
        const char *p = reinterpret_cast<const char *>(&ev);
        bytes_.append(p, sizeof ev);
        // Cut first, then padded with zero bytes, so the field is exactly ev.len long and the next
        // event starts where the walk expects it.
        std::string field = name.substr(0, len);
        field.resize(len, '\0');
        bytes_ += field;
        return *this;
    }
    const std::string &bytes() const { return bytes_; }

  private:
    std::string bytes_;
};

// All three callbacks write to one list, told apart by a prefix, so the order between creations,
// removals and refusals is checked too. The names are copied into strings and outlive the walk.
class RecordingSink : public EventSink {
  public:
    void created(const char *name) override { seen.push_back(std::string("+") + name); }
    void deleted(const char *name) override { seen.push_back(std::string("-") + name); }
    void refused(const char *name) override { seen.push_back(std::string("!") + name); }
    std::vector<std::string> seen;
};

// Twelve events give seven calls. Events without a name, names that do not begin with ttyACM and
// masks with neither IN_CREATE nor IN_DELETE are passed over without ending the walk. With both
// bits set, the creation is reported before the removal, but an unusable name is refused just
// once, and reaches the sink unescaped.
TEST(EventWalk, EventsInOrder) {
    EventBuffer b;
    b.add(IN_Q_OVERFLOW, "")
        .add(IN_CREATE, "ttyACM0")
        .add(IN_CREATE, "ttyUSB0")
        .add(IN_IGNORED, "")
        .add(IN_DELETE, "ttyACM12")
        .add(IN_CREATE | IN_DELETE, "ttyACM3")
        .add(IN_CREATE, "ttyAMA0")
        .add(IN_DELETE, "ttyACM")
        .add(IN_ATTRIB, "ttyACM4")
        .add(IN_CREATE, "ttyACM5\n+ ttyACM9 MT_STD B230400 B")
        .add(IN_DELETE | IN_CREATE, "ttyACM6 x")
        .add(IN_ATTRIB, "ttyACM7\x1b");
    RecordingSink sink;
    walk_events(b.bytes().data(), b.bytes().size(), sink);
    EXPECT_EQ(sink.seen,
              (std::vector<std::string>{"+ttyACM0", "-ttyACM12", "+ttyACM3", "-ttyACM3", "-ttyACM",
                                        "!ttyACM5\n+ ttyACM9 MT_STD B230400 B", "!ttyACM6 x"}));
}

TEST(Names, UsableAndEscaped) {
    struct Case {
        std::string name;
        bool usable;
        std::string shown;
    } cases[] = {
        {"ttyACM0", true, "ttyACM0"},
        {"ttyACM1\n+ ttyACM9", false, "ttyACM1\\x0a+\\x20ttyACM9"},
        {"ttyACM\t\x7f", false, "ttyACM\\x09\\x7f"},
        {"ttyACM\xc3\xa4\x9b", false, "ttyACM\\xc3\\xa4\\x9b"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(is_usable_name(c.name.c_str()), c.usable) << c.shown;
        char out[ESCAPED_NAME_LEN];
        escape_name(c.name.c_str(), out, sizeof out);
        EXPECT_EQ(std::string(out), c.shown);
    }
    // The longest name, every byte escaped, fits; a short buffer cuts whole escapes only.
    char out[ESCAPED_NAME_LEN];
    escape_name(std::string(NAME_MAX, '\n').c_str(), out, sizeof out);
    EXPECT_EQ(strlen(out), 4u * NAME_MAX);
    // Exactly enough for "ab", one four-character escape and the terminator: 2 + 4 + 1 = 7. The c
    // and d no longer fit.
    char small[7];
    escape_name("ab\ncd", small, sizeof small);
    EXPECT_EQ(std::string(small), "ab\\x0a");
}

// The first scan's memory against the events queued while it ran, for one name. Entry 1 is the
// one the scan probed; 2 took the name later; 0: no entry now.
TEST(ScanMemory, EventsQueuedDuringTheScan) {
    struct Case {
        const char *what;
        std::vector<int> entry_at_event;  // what is under the name as each event is handled
        std::vector<bool> covered;
    } cases[] = {
        {"created during the scan, before the reading reached it", {1}, {true}},
        {"its creation and a stale removal of an earlier entry", {1, 1, 1}, {true, true, true}},
        {"removed after the scan read it", {0}, {false}},
        {"removed and created anew", {2, 2}, {false, false}},
        {"once forgotten, an event is taken even if the entry comes back", {0, 1}, {false, false}},
    };
    // Indexed by the numbers in entry_at_event. Entry 0 is a filler, passed along with a false
    // "exists" flag.
    const EntryId ids[] = {{0, 0}, {100, 5}, {101, 5}};
    for (const auto &c : cases) {
        ScanMemory m;
        ASSERT_TRUE(m.remember("ttyACM0", ids[1]));
        // The order of the calls matters: a matching entry stays remembered and can cover several
        // events, but the first mismatch or missing entry forgets the name, so {0, 1} is false
        // both times.
        for (size_t i = 0; i < c.entry_at_event.size(); ++i) {
            const int e = c.entry_at_event[i];
            EXPECT_EQ(m.covered("ttyACM0", e != 0, ids[e]), c.covered[i]) << c.what << " #" << i;
        }
        // Another name is never covered.
        EXPECT_FALSE(m.covered("ttyACM1", true, ids[1])) << c.what;
    }
    // The same inode standing for another device is another entry.
    ScanMemory m;
    ASSERT_TRUE(m.remember("ttyACM0", {100, 5}));
    EXPECT_FALSE(m.covered("ttyACM0", true, {100, 6}));

    ScanMemory full;
    for (size_t i = 0; i < ScanMemory::CAPACITY; ++i)
        ASSERT_TRUE(full.remember(("ttyACM" + std::to_string(i)).c_str(), ids[1]));
    // A full memory refuses a new name and keeps the old ones. The look-up of ttyACM255 below
    // needs a CAPACITY of at least 256.
    EXPECT_FALSE(full.remember("ttyACM999", ids[1]));
    EXPECT_TRUE(full.covered("ttyACM255", true, ids[1]));
}

// Each event is 16 bytes of fixed part and 16 of name, 64 for both. The cuts fall at 63, one byte
// short of the second name's end, and at 32 + 8 = 40, inside the second fixed part. An event that
// is not whole is not reported, even when its fixed part can be read.
TEST(EventWalk, StaysInsideTheBytesRead) {
    EventBuffer b;
    b.add(IN_CREATE, "ttyACM0").add(IN_CREATE, "ttyACM1");
    const std::string &all = b.bytes();
    struct Case {
        const char *what;
        size_t n;
        std::vector<std::string> seen;
    } cases[] = {
        {"nothing", 0, {}},
        {"a fixed part only", 16, {}},
        {"first event whole, second cut in its name", all.size() - 1, {"+ttyACM0"}},
        {"second cut in its fixed part", all.size() / 2 + 8, {"+ttyACM0"}},
    };
    for (const auto &c : cases) {
        RecordingSink sink;
        walk_events(all.data(), c.n, sink);
        EXPECT_EQ(sink.seen, c.seen) << c.what;
    }
}

TEST(EventWalk, NameWithoutTerminatorIsBounded) {
    // A name that fills its field to the last byte is taken up to the field's end.
    std::string name = "ttyACM7" + std::string(9, 'x');
    EventBuffer b;
    // The explicit 16 matches the 7 + 9 characters of the name. Left to its default, the length
    // would become 32 and the name would get a terminator.
    b.add(IN_CREATE, name, 16);
    RecordingSink sink;
    walk_events(b.bytes().data(), b.bytes().size(), sink);
    EXPECT_EQ(sink.seen, (std::vector<std::string>{"+" + name}));
}

}  // namespace
