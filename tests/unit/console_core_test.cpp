// The console's pure pieces: typed-line splitting, the exec pattern, raw display, playback.
#include "console_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// Puts as many of the n bytes as fit where the next read would put them.
size_t feed(LineSplitter &s, const char *bytes, size_t n) {
    // Takes only what fits, so fewer than n bytes may go in; the caller has to use the returned
    // count and feed the rest again.
    n = std::min(n, s.space_left());
    std::memcpy(s.space(), bytes, n);
    s.commit(n);
    return n;
}

// Feeds the chunks one after the other, taking every line that is ready after each, then ends
// the input (if asked) and takes what is left.
Lines split(const std::vector<std::string> &chunks, bool end, size_t *left = nullptr) {
    LineSplitter s;
    Lines out;
    char line[CMD_BUF_LEN];
    auto drain = [&] {
        // A result of 0 means no line is ready and ends the loop. An empty line can't be mistaken
        // for that, since its line feed counts: it comes back with length 1.
        while (size_t n = s.take(line, sizeof line))
            out.emplace_back(line, n);
    };
    for (const auto &c : chunks) {
        size_t done = 0;
        // The loop moves on only while the splitter has room, so lines are drained after each
        // feed; with a full buffer and no drain, feed would return 0 forever.
        while (done < c.size()) {
            done += feed(s, c.data() + done, c.size() - done);
            drain();
        }
    }
    if (end) s.end_input();
    drain();
    // What is still buffered is the capacity less the free space: "x\nquit" without the end of
    // input leaves the 4 bytes of "quit".
    if (left) *left = LineSplitter::CAPACITY - s.space_left();
    return out;
}

// Turns the chunks into one-byte chunks, so the same input can be replayed with a read boundary
// between any two bytes.
std::vector<std::string> bytewise(const std::vector<std::string> &chunks) {
    std::vector<std::string> out;
    for (const auto &c : chunks)
        for (char ch : c)
            out.emplace_back(1, ch);
    return out;
}

struct SplitCase {
    const char *name;
    std::vector<std::string> chunks;
    bool end;
    Lines lines;
    // Bytes still held in the splitter after the last take; only the run with the chunks as given
    // is checked against it.
    size_t left;
};

TEST(LineSplitter, CutsLinesAsTheyArriveInAnyChunking) {
    // The lengths sit around the longest piece, 399 bytes with its line feed. 398 letters and a
    // line feed just fit; 399 letters fill a piece alone, so their line feed follows as a piece of
    // its own.
    const std::string a398(398, 'a'), a399(399, 'a'), b50(50, 'b');
    const std::vector<SplitCase> cases = {
        {"one line", {"abc\n"}, false, {"abc\n"}, 0},
        {"lines across reads", {"ab", "c\nde", "f\n"}, false, {"abc\n", "def\n"}, 0},
        {"several in one read", {"a\n\nb\n"}, false, {"a\n", "\n", "b\n"}, 0},
        {"partial line waits", {"x\nquit"}, false, {"x\n"}, 4},
        {"partial line taken at the end", {"x\nquit"}, true, {"x\n", "quit"}, 0},
        {"399 with its line feed is one line", {a398 + "\n"}, false, {a398 + "\n"}, 0},
        {"400 gives a piece and a lone line feed", {a399 + "\n"}, false, {a399, "\n"}, 0},
        {"450 gives 399 and 51", {a399 + b50 + "\n"}, false, {a399, b50 + "\n"}, 0},
        {"a long partial line gives its pieces at once", {a399 + "bb"}, false, {a399}, 2},
        {"nothing at the end of empty input", {}, true, {}, 0},
    };
    for (const auto &c : cases) {
        // No case expects 99, so a count that split failed to store would show up.
        size_t left = 99;
        EXPECT_EQ(split(c.chunks, c.end, &left), c.lines) << c.name;
        EXPECT_EQ(left, c.left) << c.name;
        EXPECT_EQ(split(bytewise(c.chunks), c.end), c.lines) << c.name << " (byte by byte)";
    }
}

TEST(LineSplitter, ManyLinesThroughTheFixedBufferStayWholeAndInOrder) {
    // More bytes than the buffer holds, fed in reads as large as the free space allows.
    std::string input;
    Lines want;
    for (int i = 0; i < 300; ++i) {
        // The changing run of x's (0 to 36) varies the line length, so lines fall at shifting
        // places in the buffer.
        std::string l = "line " + std::to_string(i) + std::string(static_cast<size_t>(i % 37), 'x');
        l += '\n';
        want.push_back(l);
        input += l;
    }
    LineSplitter s;
    Lines got;
    char line[CMD_BUF_LEN];
    size_t pos = 0;
    while (pos < input.size()) {
        // Taking one line must free room for the next read; without this check a full buffer would
        // give reads of 0 bytes and an endless loop.
        ASSERT_GT(s.space_left(), 0u);
        size_t n = std::min(s.space_left(), input.size() - pos);
        std::memcpy(s.space(), input.data() + pos, n);
        s.commit(n);
        pos += n;
        // Take only one line per read, as the signal handler does, so the buffer fills up.
        if (size_t k = s.take(line, sizeof line)) got.emplace_back(line, k);
    }
    // With one line taken per read, a backlog remains once the input is used up. Every line ends
    // in a line feed, so end_input isn't needed to get them out.
    while (size_t k = s.take(line, sizeof line))
        got.emplace_back(line, k);
    EXPECT_EQ(got, want);
}

TEST(LineSplitter, RefusesAnOutputBufferTooSmallForTheLine) {
    LineSplitter s;
    feed(s, "hello\n", 6);
    char small[4];
    EXPECT_EQ(s.take(small, sizeof small), 0u);
    char line[CMD_BUF_LEN];
    // The refused take must leave the line in place: all 6 bytes, line feed included, still come
    // out here.
    EXPECT_EQ(s.take(line, sizeof line), 6u);
}

TEST(MatchExec, FollowsTheScanfPattern) {
    const std::string long_name(200, 'n');
    struct Case {
        std::string line;
        bool match;
        std::string name;
    };
    const std::vector<Case> cases = {
        {"exec   cmds.txt\n", true, "cmds.txt"},
        {"execcmds.txt\n", true, "cmds.txt"},
        {"exec\tx y\n", true, "x"},
        {"exec a b\n", true, "a"},
        {"exec\n", false, ""},
        {"exec   \n", false, ""},
        {"exec", false, ""},
        {" exec x\n", false, ""},
        {"EXEC x\n", false, ""},
        {"exe x\n", false, ""},
        {"exec\n\nfile\n", true, "file"},
        {"exec " + long_name + "\n", true, long_name.substr(0, 127)},
    };
    for (const auto &c : cases) {
        char name[FNAME_BUF_LEN] = "untouched";
        bool m = match_exec(c.line.c_str(), name);
        EXPECT_EQ(m, c.match) << c.line;
        if (c.match) {
            EXPECT_EQ(std::string(name), c.name) << c.line;
        }
        // The library's own conversion must agree.
        char ref[FNAME_BUF_LEN];
        // In scanf the space matches any run of white space, line feeds and none at all included,
        // which is why "execcmds.txt" and "exec\n\nfile\n" match. %127s stores at most 127
        // characters plus the NUL. Lines without a name give 0 or EOF, hence the comparison with
        // 1.
        EXPECT_EQ(std::sscanf(c.line.c_str(), "exec %127s", ref) == 1, c.match) << c.line;
    }
}

std::string shown(const std::string &bytes) {
    char *buf = nullptr;
    size_t len = 0;
    FILE *out = open_memstream(&buf, &len);
    for (char c : bytes)
        show_byte(out, static_cast<unsigned char>(c));
    // buf and len are settled only once the stream is flushed or closed, so the string is built
    // after this; the buffer then belongs to the caller and is freed.
    std::fclose(out);
    std::string s(buf, len);
    free(buf);
    return s;
}

TEST(ShowByte, PrintablesAndLineFeedAsThemselvesOthersAsHex) {
    EXPECT_EQ(shown("OK\r\n"), "OK0d\n");
    EXPECT_EQ(shown("\x09\x7f\xff"), "097fff");
    // The explicit length 5 is needed because the text starts with a NUL, which would otherwise
    // end it at once.
    EXPECT_EQ(shown(std::string("\x00\x1f \x7e\x80", 5)), "001f ~80");
}

// Records what the playback sends and when it pauses; the pause number stop_at (counted from 1)
// ends the playback.
struct Recorder {
    std::vector<std::string> events;
    size_t pauses = 0, stop_at = 0;
    // The hooks are static so that they convert to plain function pointers; ctx carries the
    // Recorder they write to.
    static void send(void *ctx, const char *line, size_t len) {
        static_cast<Recorder *>(ctx)->events.push_back("send " + std::string(line, len));
    }
    static bool pause(void *ctx) {
        auto *r = static_cast<Recorder *>(ctx);
        r->events.push_back("pause");
        // Counts first, then compares: with stop_at 2 the first pause returns true and the second
        // false. The default 0 doesn't stop anything, as the first pause already counts as 1.
        return ++r->pauses != r->stop_at;
    }
};

struct PlayResult {
    std::string shown;
    std::vector<std::string> events;
};

PlayResult play(const std::string &file, size_t stop_at = 0) {
    // fmemopen wants a writable buffer and reads straight from it, so the copy has to live until
    // the stream is closed.
    std::string copy = file;
    FILE *in = fmemopen(copy.data(), copy.size(), "r");
    char *buf = nullptr;
    size_t len = 0;
    FILE *out = open_memstream(&buf, &len);
    Recorder rec;
    rec.stop_at = stop_at;
    PlaybackHooks hooks{&Recorder::send, &Recorder::pause, &rec};
    // fmemopen may refuse a size of 0, so an empty file skips the playback and yields an empty
    // result.
    if (in != nullptr && !copy.empty()) play_commands(in, out, hooks);
    if (in) std::fclose(in);
    std::fclose(out);
    PlayResult r{std::string(buf, len), rec.events};
    free(buf);
    return r;
}

TEST(Playback, SkipsCommentsAndSendsShowsAndPausesEveryOtherLine) {
    const std::string a399(399, 'a');
    struct Case {
        const char *name;
        std::string file;
        std::vector<std::string> sent;
    };
    // Only a # as the very first byte of a piece causes a skip, so the indented comment is sent.
    // The 399 letters fill one piece, which makes "#c\n" the start of the next and drops it.
    const std::vector<Case> cases = {
        {"comment, text, empty, indented comment",
         "# word\nabc\n\n  # word\n",
         {"abc\n", "\n", "  # word\n"}},
        {"last line without line feed", "x\ny", {"x\n", "y"}},
        {"a long line in pieces", a399 + "bc\n", {a399, "bc\n"}},
        {"a piece that begins with # is skipped too", a399 + "#c\nd\n", {a399, "d\n"}},
        {"NUL bytes go out unchanged", std::string("a\0b\n", 4), {std::string("a\0b\n", 4)}},
        {"only comments", "#a\n#b", {}},
    };
    for (const auto &c : cases) {
        PlayResult r = play(c.file);
        std::vector<std::string> want;
        std::string want_shown;
        // Each line sent must be followed directly by its pause, and skipped ones leave no event:
        // "x\ny" gives send, pause, send, pause, the last line included.
        for (const auto &l : c.sent) {
            want.push_back("send " + l);
            want.push_back("pause");
            want_shown += l;
        }
        EXPECT_EQ(r.events, want) << c.name;
        EXPECT_EQ(r.shown, want_shown) << c.name;
    }
}

// A pause that says stop (a terminating signal came) ends the playback after its line.
TEST(Playback, APauseThatSaysStopEndsThePlayback) {
    // The second pause returns false after "b" has been sent and shown, so "c" is neither sent nor
    // shown.
    PlayResult r = play("a\nb\nc\n", 2);
    EXPECT_EQ(r.events, (std::vector<std::string>{"send a\n", "pause", "send b\n", "pause"}));
    EXPECT_EQ(r.shown, "a\nb\n");
}

TEST(Playback, EndsQuietlyWhenTheFileCannotBeRead) {
    char storage[16] = {};
    FILE *in = fmemopen(storage, sizeof storage, "w");  // reading a write-only stream fails
    ASSERT_NE(in, nullptr);
    Recorder rec;
    PlaybackHooks hooks{&Recorder::send, &Recorder::pause, &rec};
    // The failed read must look like an empty file: a result of 0 and no hook called.
    EXPECT_EQ(play_commands(in, stdout, hooks), 0u);
    EXPECT_TRUE(rec.events.empty());
    std::fclose(in);
}

}  // namespace
