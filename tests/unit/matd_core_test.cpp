// matd's cores fed bytes: portscout's report lines, padstream's output, the per-client queue,
// the restart pause, the token checks, a mat's state.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backoff.h"
#include "event_queue.h"
#include "mat.h"
#include "pad_output.h"
#include "report_line.h"
#include "token.h"

namespace {

using namespace matd;

// Each row pairs one input line with the whole Report it must give. A refused line has to leave
// the other fields at their defaults, so "+ ttyACM0 MT_SAT_1 B9600 B" expects an empty name and
// type, speed 0 and binary true although its name and type are well formed. The speed is read from
// the digits after the B, and a trailing carriage return is tolerated.
TEST(ReportLine, KindsAndFields) {
    struct Case {
        std::string line;
        ReportKind kind;
        std::string name, type;
        long speed;
        bool binary;
    } cases[] = {
        {"+ ttyACM0 MT_SAT_1 B230400 B", ReportKind::PLUGGED, "ttyACM0", "MT_SAT_1", 230400, true},
        {"+ ttyACM12 MT_STD B19200 A\r", ReportKind::PLUGGED, "ttyACM12", "MT_STD", 19200, false},
        {"- ttyACM3", ReportKind::UNPLUGGED, "ttyACM3", "", 0, true},
        {"I: 2 Treiber bereits geladen und geprueft.", ReportKind::INFO, "", "", 0, true},
        {"E: ttyACM0: Keine passende Geschwindigkeit gefunden.", ReportKind::ERROR, "", "", 0,
         true},
        // Malformed: wrong speed, a name that would reach a URL or a command line, junk.
        {"+ ttyACM0 MT_SAT_1 B9600 B", ReportKind::UNKNOWN, "", "", 0, true},
        {"+ ttyACM0 MT_SAT_1 230400 B", ReportKind::UNKNOWN, "", "", 0, true},
        {"+ ../etc MT_SAT_1 B230400 B", ReportKind::UNKNOWN, "", "", 0, true},
        {"+ ttyACM0x MT_SAT_1 B230400 B", ReportKind::UNKNOWN, "", "", 0, true},
        {"+ ttyACM0 mt;rm B230400 B", ReportKind::UNKNOWN, "", "", 0, true},
        {"+ ttyACM0 MT_SAT_1 B230400 X", ReportKind::UNKNOWN, "", "", 0, true},
        {"- ttyUSB0", ReportKind::UNKNOWN, "", "", 0, true},
        {"", ReportKind::UNKNOWN, "", "", 0, true},
    };
    for (const auto &c : cases) {
        Report r = parse_report_line(c.line);
        EXPECT_EQ(r.kind, c.kind) << c.line;
        EXPECT_EQ(r.name, c.name) << c.line;
        EXPECT_EQ(r.type, c.type) << c.line;
        EXPECT_EQ(r.speed, c.speed) << c.line;
        EXPECT_EQ(r.binary, c.binary) << c.line;
    }
}

// Every error line a probe writes, read back as the device it names and why it is no mat.
TEST(ReportLine, ProbeFailuresInPlainWords) {
    // in_use is true for the row in which another program holds the line; the remaining rows,
    // including devices that cannot be opened, expect false.
    struct Case {
        std::string line;
        std::string name;
        std::string reason;  // the whole reason, or (ending in "...") its beginning
        bool in_use;
    } cases[] = {
        {"E: ttyACM0: Keine passende Geschwindigkeit gefunden.", "ttyACM0", "no speed found: ...",
         false},
        {"E: ttyACM3: Leitung wird bereits von einem anderen Programm benutzt.\r", "ttyACM3",
         "in use: another program holds the line, so it was left alone", true},
        {"E: open(/dev/ttyACM1): errno=13 (Permission denied)", "ttyACM1",
         "cannot be opened: Permission denied (errno 13)", false},
        {"E: tcgetattr(ttyACM2): errno=25 (Inappropriate ioctl for device)", "ttyACM2",
         "no serial line: its settings cannot be read: Inappropriate ioctl for device (errno 25)",
         false},
        {"E: read (ttyACM0) errno=5 (Input/output error)", "ttyACM0",
         "reading failed while looking for the protocol: Input/output error (errno 5)", false},
        {"E: read(ttyACM0): errno=5 (Input/output error)", "ttyACM0",
         "reading failed while finding the mat type: Input/output error (errno 5)", false},
        // The name ends at the first blank; the identification is whatever the brackets hold.
        {"E: ttyACM0 Mattentyp kann nicht bestimmt werden (S-2 (x)).", "ttyACM0",
         "unknown mat type: an ASCII device whose identification is \"S-2 (x)\"", false},
        {"E: ttyACM0 Keine Kennung innerhalb von 10 s / 20000 Zeichen.", "ttyACM0",
         "no identification: an ASCII device that sent none within 10 s / 20000 characters", false},
        {"E: fcntl(F_SETFL) errno=9 (Bad file descriptor)", "",
         "its mode cannot be changed for the mat type's step: Bad file descriptor (errno 9)",
         false},
        // A name matd would not accept is not taken; control bytes are escaped.
        {"E: ../x: Keine passende Geschwindigkeit gefunden.", "", "no speed found: ...", false},
        {"E: open(/dev/ttyACM1): errno=2 (No\x1b[2J)", "ttyACM1",
         "cannot be opened: No\\x1b[2J (errno 2)", false},
        // A line no probe writes in this shape.
        {"E: something new\x07", "", "the probe failed: something new\\x07", false},
        {"E: ttyACM0: Keine passende Geschwindigkeit gefunden. ", "",
         "the probe failed: ttyACM0: Keine passende Geschwindigkeit gefunden. ", false},
    };
    for (const auto &c : cases) {
        auto f = parse_probe_failure(c.line);
        // An ASSERT, because f is dereferenced below; a failure here ends the whole test and
        // leaves the later rows unchecked.
        ASSERT_TRUE(f.has_value()) << c.line;
        EXPECT_EQ(f->name, c.name) << c.line;
        // The size check keeps the subtraction from wrapping below zero on short reasons. For "no
        // speed found: ..." (19 characters) the first 16 are compared, and rfind from position 0
        // yields 0 exactly when the reason starts with them.
        if (c.reason.size() > 3 && c.reason.substr(c.reason.size() - 3) == "...") {
            EXPECT_EQ(f->reason.rfind(c.reason.substr(0, c.reason.size() - 3), 0), 0u)
                << c.line << " -> " << f->reason;
        } else {
            EXPECT_EQ(f->reason, c.reason) << c.line;
        }
        EXPECT_EQ(f->in_use, c.in_use) << c.line;
    }
    // Lines of other kinds, the empty line and a bare "E" without its colon and blank give no
    // value at all, in contrast to an unrecognised error line, which still gives a failure.
    for (const char *other : {"+ ttyACM0 MT_SAT_1 B230400 B", "I: x", "- ttyACM0", "", "E"})
        EXPECT_FALSE(parse_probe_failure(other).has_value()) << other;
    // A long line is cut, never matched piece by piece.
    auto f = parse_probe_failure("E: " + std::string(5000, 'x'));
    ASSERT_TRUE(f.has_value());
    // The 300 bounds the whole reason, including the words put before the quoted text; it is not
    // the exact length of the cut.
    EXPECT_LT(f->reason.size(), 300u);
}

// Keeps what PadOutput reports so that it can be checked after feeding has ended. The views handed
// to the text callbacks are stored as strings of their own. Order is kept within each vector but
// not between an image and a reply, for instance.
struct Collect : PadOutput::Sink {
    std::vector<matimage::Frame> images;
    std::vector<matimage::Layout> layouts;
    std::vector<std::string> statuses, status_lines, replies;
    int damaged = 0;
    void on_image(const matimage::Frame &f, matimage::Layout l) override {
        images.push_back(f);
        layouts.push_back(l);
    }
    void on_status(std::string_view t, std::string_view line) override {
        statuses.emplace_back(t);
        status_lines.emplace_back(line);
    }
    void on_reply(std::string_view t) override { replies.emplace_back(t); }
    void on_damaged() override { ++damaged; }
};

// One image as a single comma-separated line in which cell i holds base + i, so a_line(1) puts 448
// into cell 447.
std::string a_line(int base) {
    std::string s;
    for (int i = 0; i < matimage::CELLS; ++i)
        s += (i ? "," : "") + std::to_string(base + i);
    return s + "\n";
}

// The same numbering as a_line, spread over one line per row and closed by an empty line. Cell r *
// COLS + c holds base plus that index, whichever layout carried it, so b_block(7) has 23 in cell
// 16.
std::string b_block(int base) {
    std::string s;
    for (int r = 0; r < matimage::ROWS; ++r) {
        for (int c = 0; c < matimage::COLS; ++c)
            s += (c ? "," : "") + std::to_string(base + r * matimage::COLS + c);
        s += "\n";
    }
    return s + "\n";
}

TEST(PadOutput, ImagesStatusRepliesAndDamageInAnyChunking) {
    std::string b_cut = b_block(5).substr(0, 200);  // a few rows, then a reply breaks in
    // Drops the partial last row, so the cut falls between rows. Otherwise the reply that follows
    // would be glued to the end of a number row and not stand on its own line.
    b_cut.resize(b_cut.rfind('\n') + 1);
    // Three whole images are in here: a_line(1), b_block(7) and a_line(9). The last one follows
    // the damage and two replies, which shows that reading recovers after a block was cut short.
    const std::string out = a_line(1) + "# Bild 50 OK\n" + b_block(7) + "stop OK\r\n" + "1,2,3\n" +
                            b_cut + "version matsim 1.0 OK\r\n" + "esc \x1b[2J here\n" + a_line(9) +
                            std::string(9000, '7') + "\n";
    // The same bytes must give the same result however they are split: at once, byte by byte, in
    // sevens that fall inside numbers and line ends, and in 4096s. Each size gets a fresh sink and
    // parser, since both carry state.
    for (size_t chunk : {out.size(), size_t(1), size_t(7), size_t(4096)}) {
        Collect c;
        PadOutput p(c);
        for (size_t i = 0; i < out.size(); i += chunk)
            p.feed(out.data() + i, std::min(chunk, out.size() - i));
        p.finish();
        ASSERT_EQ(c.images.size(), 3u) << chunk;
        EXPECT_EQ(c.images[0][0], 1);
        EXPECT_EQ(c.images[0][447], 448);
        EXPECT_EQ(c.layouts[1], matimage::Layout::B);
        EXPECT_EQ(c.images[1][16], 7 + 16);
        // Cell 3 of a_line(9) is 9 + 3 = 12.
        EXPECT_EQ(c.images[2][3], 12);
        EXPECT_EQ(c.statuses, std::vector<std::string>{"Bild 50 OK"});
        EXPECT_EQ(c.status_lines, std::vector<std::string>{"# Bild 50 OK"});
        // A status line is a status, not a reply.
        EXPECT_EQ(c.replies, (std::vector<std::string>{"stop OK", "version matsim 1.0 OK",
                                                       "esc \x1b[2J here"}))
            << chunk;
        EXPECT_EQ(c.damaged, 3) << chunk;  // "1,2,3", the cut B block, the overlong line
    }
    // PadOutput hands the reply on with its raw escape byte, as checked above; turning control
    // bytes into visible text is this separate step, and it covers 0x7f as well.
    EXPECT_EQ(escape_text("esc \x1b[2J\x7f ok"), "esc \\x1b[2J\\x7f ok");
}

TEST(EventQueue, ImagesAreSkippedStateMakesRoomAndOnlyStateOverflows) {
    // Room for three events and 100 bytes, whichever is reached first. The flag given to push is
    // true for an image, which may be dropped, and false for state, which may not.
    EventQueue q(3, 100);
    auto ev = [](size_t n, char c) { return std::make_shared<const std::string>(n, c); };
    EXPECT_EQ(q.push(ev(40, 'a'), true), EventQueue::Push::QUEUED);  // on the wire: stays
    EXPECT_EQ(q.push(ev(40, 's'), false), EventQueue::Push::QUEUED);
    // 40 + 40 + 40 = 120 bytes would pass the limit of 100, though the count of three would still
    // fit.
    EXPECT_EQ(q.push(ev(40, 'b'), true), EventQueue::Push::SKIPPED);  // over the bytes
    // Brings the queue to 90 bytes and three events, so the next push fails on the count although
    // 91 bytes would fit.
    EXPECT_EQ(q.push(ev(10, 'c'), true), EventQueue::Push::QUEUED);
    EXPECT_EQ(q.push(ev(1, 'd'), true), EventQueue::Push::SKIPPED);  // over the count
    // State pushes the queued image 'c' out, not the front one being written.
    EXPECT_EQ(q.push(ev(10, 't'), false), EventQueue::Push::QUEUED);
    // The refused 'b' and 'd' and the evicted 'c' count alike.
    EXPECT_EQ(q.skipped(), 3u);
    std::string order;
    // Popping consumes the queue, so the order is read from a copy and q stays as it is for the
    // steps below.
    for (EventQueue copy = q; !copy.empty(); copy.pop())
        order += copy.front()->at(0);
    EXPECT_EQ(order, "ast");
    // Nothing but state left to push out: the client has stopped reading.
    EXPECT_EQ(q.push(ev(1, 'u'), false), EventQueue::Push::OVERFLOW);
    // Removes 'a' and leaves 50 bytes in two events, so 'v' brings it to 90 bytes and three. The
    // final size also shows that the overflowing 'u' was not stored.
    q.pop();
    EXPECT_EQ(q.push(ev(40, 'v'), false), EventQueue::Push::QUEUED);  // room again
    EXPECT_EQ(q.size(), 3u);
}

// The argument is how long the last run lasted. Runs of 100 ms double the pause from 1000 up to
// 16000; the next doubling, 32000, is capped at 30000.
TEST(Backoff, GrowsToThirtySecondsAndStartsOverAfterAHealthyRun) {
    Backoff b;
    std::vector<uint64_t> got;
    for (int i = 0; i < 7; ++i)
        got.push_back(b.next_pause_ms(100));
    EXPECT_EQ(got, (std::vector<uint64_t>{1000, 2000, 4000, 8000, 16000, 30000, 30000}));
    // A run of exactly HEALTHY_RUN_MS already counts as healthy. The pause it returns is the first
    // step again, so the next short run gives 2000.
    EXPECT_EQ(b.next_pause_ms(Backoff::HEALTHY_RUN_MS), 1000u);
    EXPECT_EQ(b.next_pause_ms(5), 2000u);
}

TEST(ReprobePause, TenThirtyThenEveryTwoMinutes) {
    ReprobePause p;
    std::vector<uint64_t> got;
    for (int i = 0; i < 5; ++i)
        got.push_back(p.next_pause_ms());
    EXPECT_EQ(got, (std::vector<uint64_t>{10000, 30000, 120000, 120000, 120000}));
    // Without the reset the last step, 120000, would go on repeating.
    p.reset();
    EXPECT_EQ(p.next_pause_ms(), 10000u);
}

TEST(Token, ConstantTimeCompareHeaderAndCookie) {
    EXPECT_TRUE(token_equal("abcdefghijklmnop", "abcdefghijklmnop"));
    EXPECT_FALSE(token_equal("abcdefghijklmnop", "abcdefghijklmnoq"));
    EXPECT_FALSE(token_equal("abcdefghijklmnop", "abcdefghijklmno"));
    EXPECT_FALSE(token_equal("", "x"));
    // The explicit length keeps the zero byte and what follows it. A comparison that stopped at
    // the zero would take the two for equal.
    EXPECT_FALSE(token_equal(std::string("ab\0cd", 5), "ab"));
    EXPECT_EQ(bearer_token("Bearer s3cret "), "s3cret");
    EXPECT_EQ(bearer_token("Basic s3cret"), "");
    EXPECT_EQ(cookie_value("a=1; matd_token=xyz; b=2", "matd_token"), "xyz");
    // The cookie's name has to match as a whole; ending in the wanted name is not enough.
    EXPECT_EQ(cookie_value("xmatd_token=xyz", "matd_token"), "");
    EXPECT_EQ(token_from_file_text("  tok\n"), "tok");
}

TEST(MatState, TareRingRepliesAndPhase) {
    Mat m(MatInfo{"ttyACM0", "MT_SAT_1", 230400, true}, 10);
    EXPECT_EQ(m.phase(), Phase::PROBING);
    matimage::Frame f{};
    f.fill(50);
    // A tare over 2 images: they are shown as they are, each with its seq; then 50 - 50 = 0.
    m.start_tare(2);
    EXPECT_STREQ(m.tare_state(), "collecting");
    auto first = m.add_image(f, matimage::Layout::A, 1000, 1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->seq, 1u);
    EXPECT_EQ(first->values[0], 50);
    EXPECT_EQ(m.phase(), Phase::STREAMING);
    EXPECT_EQ(m.add_image(f, matimage::Layout::A, 2000, 2)->seq, 2u);
    EXPECT_STREQ(m.tare_state(), "on");
    ASSERT_NE(m.tare(), nullptr);
    // The 2 is the fourth argument of the second add_image, the image that completed the tare, and
    // not its third argument, 2000.
    EXPECT_EQ(m.tare()->taken_us, 2u);
    // Less the tare of 50, cell 3 becomes 80 - 50 = 30 and the others 0, which leaves one loaded
    // cell.
    f[3] = 80;
    auto img = m.add_image(f, matimage::Layout::A, 3000, 3);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->seq, 3u);
    EXPECT_EQ(img->values[3], 30);
    EXPECT_EQ(img->values[4], 0);
    EXPECT_EQ(img->metrics.loaded, 1);
    EXPECT_EQ(m.images(), 3u);
    // The ring holds the last IMAGE_RING images for a reconnecting client.
    m.start_tare(0);
    for (size_t k = 0; k < Mat::IMAGE_RING + 10; ++k)
        m.add_image(f, matimage::Layout::A, 4000 + k, 4 + k);
    // Three images came before the loop, so the newest seq is IMAGE_RING + 13 and the oldest one
    // kept is 14. A client that asks from 5 gets the whole ring and misses 6 to 13.
    auto after = m.images_after(5);
    ASSERT_EQ(after.size(), Mat::IMAGE_RING);
    EXPECT_EQ(after.front()->seq, 14u);
    EXPECT_EQ(m.images_after(m.latest()->seq).size(), 0u);
    m.add_reply("stop OK");
    m.add_reply("bell\x07");
    // Replies are numbered from 1, so asking after 1 skips "stop OK". The text comes back already
    // escaped.
    auto r = m.replies_after(1);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].text, "bell\\x07");
    // A phase change must raise the generation; by how much is left open.
    uint64_t g = m.generation();
    m.set_phase(Phase::GONE, "unplugged");
    EXPECT_GT(m.generation(), g);
}

}  // namespace
