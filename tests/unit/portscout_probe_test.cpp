// The probe driven through its platform seam: a scripted device and a fake clock, so the busy
// retries, the pauses and the read limits are checked without waiting for them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "probe.h"
#include "probe_sys.h"
#include "vurk.h"

namespace {

// What one read of the device yields.
struct Step {
    enum KIND { BYTES, ERROR, ZERO } kind;
    std::string bytes;  // BYTES: delivered one per read
    int err = 0;        // ERROR: errno of a failed read
};
Step bytes(std::string b) {
    return {Step::BYTES, std::move(b), 0};
}
Step error(int e) {
    return {Step::ERROR, "", e};
}
// An empty read; the next data come gap_ms later.
Step zero(int gap_ms = 0) {
    return {Step::ZERO, "", gap_ms};
}
std::vector<Step> repeat(const Step &s, int n) {
    return std::vector<Step>(static_cast<size_t>(n), s);
}
std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// n bytes, each after an empty read and a gap of gap_ms.
std::vector<Step> trickle(int gap_ms, int n) {
    std::vector<Step> v;
    for (int i = 0; i < n; ++i) {
        v.push_back(zero(gap_ms));
        v.push_back(bytes("\x01"));
    }
    return v;
}

// What arrives at one input speed after each flush. Once played out, the line is silent
// (EAGAIN while non-blocking), unless it loops.
struct Stream {
    std::vector<Step> steps;
    bool loop = false;
};

constexpr int FD = 7;

class FakeDevice final : public ProbeSys {
  public:
    std::vector<int> open_errors;  // errno of the first attempts; later attempts succeed
    int tcgetattr_errno = 0, tcsetattr_errno = 0, getfl_errno = 0, setfl_errno = 0;
    int flock_errno = 0;  // the lock is held elsewhere (EWOULDBLOCK) or cannot be asked for
    // A line left with VMIN 0: a read with nothing waiting returns 0 instead of failing.
    bool vmin0 = false;
    termios initial{};
    std::map<speed_t, Stream> streams;

    // What the probe did.
    std::vector<std::string> calls;  // the calls on the open line, in order
    std::vector<std::string> opened;
    std::vector<int> open_flags;
    std::vector<termios> applied;
    std::vector<speed_t> flushed_at;
    int closes = 0;
    int set_flags = -1;
    long long clock_ms = 0;
    int reads_while_blocking = 0;

    FakeDevice() {
        initial.c_iflag = ICRNL | IXON | IXOFF | INLCR | IGNCR | BRKINT;
        initial.c_oflag = OPOST | ONLCR;
        initial.c_cflag = CS8 | CREAD | CLOCAL | HUPCL;
        initial.c_lflag = ICANON | ECHO | ECHONL | ISIG | IEXTEN | ECHOE;
        for (size_t i = 0; i < NCCS; ++i)
            initial.c_cc[i] = static_cast<cc_t>(i + 1);
        cfsetispeed(&initial, B9600);
        cfsetospeed(&initial, B9600);
    }

    int open(const char *path, int flags) override {
        opened.push_back(path);
        open_flags.push_back(flags);
        if (opened.size() <= open_errors.size()) {
            errno = open_errors[opened.size() - 1];
            return -1;
        }
        flags_ = flags;
        return FD;
    }
    int close(int fd) override {
        EXPECT_EQ(fd, FD);
        calls.push_back("close");
        ++closes;
        return 0;
    }
    int flock(int fd, int op) override {
        EXPECT_EQ(fd, FD);
        calls.push_back("flock");
        EXPECT_EQ(op, LOCK_EX | LOCK_NB);
        if (flock_errno) return fail(flock_errno);
        return 0;
    }
    int fcntl(int fd, int cmd, int arg) override {
        EXPECT_EQ(fd, FD);
        calls.push_back("fcntl");
        if (cmd == F_GETFL) {
            if (getfl_errno) return fail(getfl_errno);
            return flags_;
        }
        EXPECT_EQ(cmd, F_SETFL);
        if (setfl_errno) return fail(setfl_errno);
        flags_ = set_flags = arg;
        return 0;
    }
    int tcgetattr(int fd, termios *ts) override {
        EXPECT_EQ(fd, FD);
        calls.push_back("tcgetattr");
        if (tcgetattr_errno) return fail(tcgetattr_errno);
        *ts = initial;
        return 0;
    }
    int tcsetattr(int fd, int action, const termios *ts) override {
        EXPECT_EQ(fd, FD);
        EXPECT_EQ(action, TCSANOW);
        calls.push_back("tcsetattr");
        if (tcsetattr_errno) return fail(tcsetattr_errno);
        applied.push_back(*ts);
        speed_ = cfgetispeed(ts);
        return 0;
    }
    int tcflush(int fd, int queue) override {
        EXPECT_EQ(fd, FD);
        EXPECT_EQ(queue, TCIFLUSH);
        calls.push_back("tcflush");
        flushed_at.push_back(speed_);
        step_ = 0;
        offset_ = 0;
        return 0;
    }
    void sleep(unsigned s) override { clock_ms += 1000LL * s; }
    std::int64_t now_us() override { return clock_ms * 1000; }
    int poll(pollfd *fds, nfds_t nfds, int timeout_ms) override {
        EXPECT_EQ(nfds, 1u);
        EXPECT_EQ(fds[0].fd, FD);
        if (pending() && gap_ms_ < timeout_ms) {
            clock_ms += gap_ms_;
            gap_ms_ = 0;
            fds[0].revents = POLLIN;
            return 1;
        }
        if (pending()) gap_ms_ -= timeout_ms;
        fds[0].revents = 0;
        clock_ms += timeout_ms;
        return 0;
    }
    ssize_t read(int fd, void *buf, size_t count) override {
        EXPECT_EQ(fd, FD);
        EXPECT_EQ(count, 1u);
        if (calls.empty() || calls.back() != "read") calls.push_back("read");
        const bool blocking = !(flags_ & O_NONBLOCK);
        if (blocking) ++reads_while_blocking;
        if (!pending() || gap_ms_ > 0) {
            // A blocking read here would never return: the probe must have waited first.
            EXPECT_FALSE(blocking) << "blocking read of a silent line";
            if (vmin0 || gap_ms_ > 0) return 0;
            return fail(EAGAIN);
        }
        Stream &s = streams[speed_];
        if (step_ == s.steps.size()) step_ = 0;  // a looping stream starts over
        const Step &st = s.steps[step_];
        switch (st.kind) {
            case Step::BYTES:
                *static_cast<char *>(buf) = st.bytes[offset_];
                if (++offset_ == st.bytes.size()) next();
                return 1;
            case Step::ERROR:
                next();
                return fail(st.err);
            case Step::ZERO:
                gap_ms_ = st.err;
                next();
                return 0;
        }
        return 0;
    }

    std::vector<speed_t> speeds_applied() const {
        std::vector<speed_t> v;
        for (const auto &t : applied)
            v.push_back(cfgetispeed(&t));
        return v;
    }

  private:
    static int fail(int e) {
        errno = e;
        return -1;
    }
    bool pending() {
        auto it = streams.find(speed_);
        if (it == streams.end() || it->second.steps.empty()) return false;
        return step_ < it->second.steps.size() || it->second.loop;
    }
    void next() {
        ++step_;
        offset_ = 0;
    }
    int flags_ = 0;
    int gap_ms_ = 0;
    speed_t speed_ = B0;
    size_t step_ = 0, offset_ = 0;
};

struct Result {
    std::string out;
    std::string err;
};

// One probe of `name` on `dev`, with its report output and (with debug on) its diagnostics.
Result probe(FakeDevice &dev, const char *name = "ttyACM0", bool debug = false) {
    char *buf = nullptr;
    size_t len = 0;
    FILE *out = open_memstream(&buf, &len);
    vurk_loglevel = debug ? VURK_LOGLEVEL_DBG : VURK_LOGLEVEL_ERR;
    testing::internal::CaptureStderr();
    check_ttyACM(name, dev, out);
    Result r;
    r.err = testing::internal::GetCapturedStderr();
    vurk_loglevel = VURK_LOGLEVEL_ERR;
    // Whatever the probe wrote must already be flushed: look before closing the stream.
    r.out.assign(buf, len);
    fclose(out);
    free(buf);
    return r;
}

size_t count(const std::string &hay, const std::string &needle) {
    size_t n = 0;
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1))
        ++n;
    return n;
}

std::string ff(size_t n) {
    return std::string(n, '\xff');
}
std::string boundary(char kind) {
    return ff(2) + "30AF" + ff(6) + kind;
}

// An ASCII group: identification (if any), data lines, then an empty line.
std::string ascii_group(const std::string &ident_line) {
    std::string g = ident_line;
    for (int l = 0; l < 28; ++l) {
        for (int v = 0; v < 16; ++v)
            g += std::to_string(100 + l * 16 + v) + (v < 15 ? "," : "");
        g += "\r\n";
    }
    return g + "\r\n";
}

const std::vector<speed_t> ALL_DOWN = {B230400, B115200, B57600, B38400, B19200};

TEST(ProbeBinary, MatsAtTheirSpeed) {
    struct Case {
        speed_t speed;
        char kind;
        std::string line;
    } cases[] = {
        {B230400, 'A', "+ ttyACM0 MT_SAT_1 B230400 B\n"},
        {B57600, 'B', "+ ttyACM0 MT_STD B57600 B\n"},
        {B19200, 'S', "+ ttyACM0 MT_STD B19200 B\n"},
    };
    for (const auto &c : cases) {
        FakeDevice dev;
        dev.streams[c.speed] = {{bytes(std::string(500, '\x01') + boundary(c.kind))}, true};
        Result r = probe(dev);
        EXPECT_EQ(r.out, c.line);
        EXPECT_EQ(dev.opened, std::vector<std::string>{"/dev/ttyACM0"});
        EXPECT_EQ(dev.open_flags, std::vector<int>{O_RDONLY | O_NONBLOCK | O_NOCTTY});
        EXPECT_EQ(dev.closes, 1);
        // Scanned from the top down to the mat's speed, each candidate flushed after applying;
        // before them the line's own speed, with the line set raw.
        std::vector<speed_t> expect(ALL_DOWN.begin(),
                                    std::find(ALL_DOWN.begin(), ALL_DOWN.end(), c.speed) + 1);
        EXPECT_EQ(dev.flushed_at, expect);
        expect.insert(expect.begin(), B9600);
        EXPECT_EQ(dev.speeds_applied(), expect);
    }
}

TEST(ProbeSettings, RawAtOnceThenOnlyTheSpeedChanges) {
    FakeDevice dev;
    dev.streams[B230400] = {{bytes(boundary('B'))}, true};
    probe(dev);
    // Raw before anything else happens on the line, at the speed it had: bytes arriving meanwhile
    // are neither echoed to the mat nor taken as signal keys.
    ASSERT_GE(dev.calls.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(dev.calls.begin(), dev.calls.begin() + 4),
              (std::vector<std::string>{"flock", "tcgetattr", "tcsetattr", "tcsetattr"}));
    EXPECT_EQ(dev.speeds_applied(), (std::vector<speed_t>{B9600, B230400}));
    for (const termios &t : dev.applied) {
        EXPECT_EQ(t.c_iflag, static_cast<tcflag_t>(BRKINT));
        EXPECT_EQ(t.c_lflag, static_cast<tcflag_t>(ECHOE));
        EXPECT_EQ(t.c_oflag, dev.initial.c_oflag);
        EXPECT_EQ(t.c_cflag & ~CBAUD, dev.initial.c_cflag & ~CBAUD);
        EXPECT_EQ(memcmp(t.c_cc, dev.initial.c_cc, sizeof t.c_cc), 0);
    }
}

TEST(ProbeLock, LineHeldByAnotherProgramIsLeftAlone) {
    struct Case {
        int err;
        std::string out;
    } cases[] = {
        {EWOULDBLOCK, "E: ttyACM0: Leitung wird bereits von einem anderen Programm benutzt.\n"},
        {ENOLCK, "E: flock(ttyACM0): errno=37 (No locks available)\n"},
    };
    for (const auto &c : cases) {
        FakeDevice dev;
        dev.flock_errno = c.err;
        dev.streams[B230400] = {{bytes(boundary('B'))}, true};
        Result r = probe(dev);
        EXPECT_EQ(r.out, c.out);
        // At once, and nothing done on the line but asking for the lock.
        EXPECT_EQ(dev.calls, (std::vector<std::string>{"flock", "close"}));
        EXPECT_EQ(dev.clock_ms, 0);
    }
}

TEST(ProbeBinary, ReadsWithoutAByte) {
    // EAGAIN and empty reads each end the recogniser at their sixth; the first five are waited
    // out. Bytes in between do not reset the count of EAGAIN; they do reset that of empty reads.
    struct Case {
        const char *what;
        std::vector<Step> steps;
        bool found;
    } cases[] = {
        {"five EAGAIN", repeat(error(EAGAIN), 5) + std::vector<Step>{bytes(boundary('A'))}, true},
        {"six EAGAIN", repeat(error(EAGAIN), 6) + std::vector<Step>{bytes(boundary('A'))}, false},
        {"six EAGAIN with bytes between",
         repeat(error(EAGAIN), 3) + std::vector<Step>{bytes("\x01\x02")} +
             repeat(error(EAGAIN), 3) + std::vector<Step>{bytes(boundary('A'))},
         false},
        {"five empty reads", repeat(zero(), 5) + std::vector<Step>{bytes(boundary('A'))}, true},
        {"six empty reads", repeat(zero(), 6) + std::vector<Step>{bytes(boundary('A'))}, false},
        {"a trickle of bytes, 0.1 s apart",
         trickle(100, 10) + std::vector<Step>{bytes(boundary('A'))}, true},
        {"a trickle of bytes, 0.9 s apart: five seconds of waiting at most",
         trickle(900, 7) + std::vector<Step>{bytes(boundary('A'))}, false},
        {"empty reads between bytes",
         repeat(zero(), 5) + std::vector<Step>{bytes("\x01")} + repeat(zero(), 5) +
             std::vector<Step>{bytes(boundary('A'))},
         true},
    };
    for (const auto &c : cases) {
        FakeDevice dev;
        dev.streams[B230400] = {c.steps, false};
        Result r = probe(dev);
        EXPECT_EQ(r.out, c.found ? "+ ttyACM0 MT_SAT_1 B230400 B\n"
                                 : "E: ttyACM0: Keine passende Geschwindigkeit gefunden.\n")
            << c.what;
        EXPECT_EQ(dev.closes, 1) << c.what;
    }
}

TEST(ProbeBinary, AtMost2001BytesPerSpeed) {
    struct Case {
        size_t filler;
        bool found;
    } cases[] = {{2001 - 13, true}, {2002 - 13, false}};
    for (const auto &c : cases) {
        FakeDevice dev;
        dev.streams[B230400] = {{bytes(std::string(c.filler, 'x') + boundary('B'))}, false};
        Result r = probe(dev);
        EXPECT_EQ(r.out, c.found ? "+ ttyACM0 MT_STD B230400 B\n"
                                 : "E: ttyACM0: Keine passende Geschwindigkeit gefunden.\n")
            << c.filler;
    }
}

TEST(ProbeSilent, GivenUpAfterEveryCandidate) {
    FakeDevice dev;
    Result r = probe(dev, "ttyACM0", true);
    EXPECT_EQ(r.out, "E: ttyACM0: Keine passende Geschwindigkeit gefunden.\n");
    EXPECT_EQ(dev.flushed_at, ALL_DOWN);
    EXPECT_EQ(dev.closes, 1);
    // Per candidate: 1 s pause, then five 1-s pauses in each recogniser.
    EXPECT_EQ(dev.clock_ms, 5 * 11 * 1000);
    EXPECT_EQ(count(r.err, "read (ttyACM0): Resource temporarily unavailable -> sleep(1)\n"), 60u);
    EXPECT_EQ(count(r.err, "Probiere binaeres Protokoll (13 Zeichen) ...\n"), 5u);
    EXPECT_EQ(count(r.err, "Letzte 0 Zeichen waren sinnvoll.\n"), 5u);
    EXPECT_EQ(r.err.substr(0, r.err.find("Probiere B230400")),
              "Pruefe ttyACM0\nGeschwindigkeit wird ermittelt.\n"
              "Eingestellte Geschwindigkeit war B9600.\n");
}

// A line left with VMIN 0 by an earlier reader: reads with nothing waiting return 0.
TEST(ProbeVminZero, WaitsForInputInsteadOfSpinning) {
    // Silent: each recogniser waits as long as its EAGAIN pauses would take, so 11 s a speed.
    FakeDevice silent;
    silent.vmin0 = true;
    Result r = probe(silent);
    EXPECT_EQ(r.out, "E: ttyACM0: Keine passende Geschwindigkeit gefunden.\n");
    EXPECT_EQ(silent.clock_ms, 5 * 11 * 1000);

    // An ASCII mat at 19200 whose bytes come slower than the probe reads: found.
    FakeDevice mat;
    mat.vmin0 = true;
    std::vector<Step> paced;
    for (char c : ascii_group("S\r\n")) {
        paced.push_back(zero(1));
        paced.push_back(bytes(std::string(1, c)));
    }
    mat.streams[B19200] = {paced, true};
    r = probe(mat);
    EXPECT_EQ(r.out, "+ ttyACM0 MT_SAT B19200 A\n");
    EXPECT_EQ(mat.closes, 1);
}

TEST(ProbeOpen, BusyRetriesAndFailures) {
    struct Case {
        const char *what;
        std::vector<int> errors;
        size_t attempts;
        long long ms;
        std::string out;
        const char *dbg;  // expected in the diagnostics, or empty
    } cases[] = {
        {"busy twice",
         {EBUSY, EBUSY},
         3,
         4000,
         "+ ttyACM0 MT_STD B230400 B\n",
         "Open ttyACM0, bei Wiederholung 2 wegen \"Device busy\" erfolgreich\n"},
        {"busy for good", std::vector<int>(20, EBUSY), 20, 40000,
         "E: open(/dev/ttyACM0): errno=16 (Device or resource busy)\n", ""},
        {"busy then missing",
         {EBUSY, ENOENT},
         2,
         2000,
         "E: open(/dev/ttyACM0): errno=2 (No such file or directory)\n",
         ""},
        {"missing",
         {ENOENT},
         1,
         0,
         "E: open(/dev/ttyACM0): errno=2 (No such file or directory)\n",
         ""},
    };
    for (const auto &c : cases) {
        FakeDevice dev;
        dev.open_errors = c.errors;
        dev.streams[B230400] = {{bytes(boundary('B'))}, true};
        Result r = probe(dev, "ttyACM0", true);
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(dev.opened.size(), c.attempts) << c.what;
        EXPECT_EQ(dev.closes, c.attempts > c.errors.size() ? 1 : 0) << c.what;
        EXPECT_EQ(dev.clock_ms - (c.attempts > c.errors.size() ? 1000 : 0), c.ms) << c.what;
        if (*c.dbg) {
            EXPECT_NE(r.err.find(c.dbg), std::string::npos) << c.what << r.err;
        }
        EXPECT_EQ(r.err.find("bei Wiederholung") != std::string::npos, *c.dbg != 0) << c.what;
    }
}

TEST(ProbeOpen, PathIsAlwaysDevAndTheWholeName) {
    const std::string longest = "ttyACM" + std::string(NAME_MAX - 6, '9');
    FakeDevice dev;
    dev.open_errors = {ENOENT};
    Result r = probe(dev, longest.c_str());
    EXPECT_EQ(dev.opened, std::vector<std::string>{"/dev/" + longest});
    EXPECT_EQ(r.out, "E: open(/dev/" + longest + "): errno=2 (No such file or directory)\n");

    const std::string too_long = longest + "9";
    FakeDevice dev2;
    r = probe(dev2, too_long.c_str());
    EXPECT_TRUE(dev2.opened.empty());
    EXPECT_EQ(r.out, "E: open(/dev/" + too_long + "): errno=36 (File name too long)\n");
}

// A device that gets as far as the ASCII recogniser: 2001 bytes of ASCII text defeat the
// binary recogniser first.
Stream ascii_mat(const std::string &ident_line) {
    return {{bytes(ascii_group(ident_line))}, true};
}

TEST(ProbeFailures, OneErrorLineAndTheDeviceClosed) {
    struct Case {
        const char *what;
        void (*setup)(FakeDevice &);
        std::string out;
    } cases[] = {
        {"tcgetattr", [](FakeDevice &d) { d.tcgetattr_errno = EIO; },
         "E: tcgetattr(ttyACM0): errno=5 (Input/output error)\n"},
        {"tcsetattr", [](FakeDevice &d) { d.tcsetattr_errno = EINVAL; },
         "E: tcsetattr(ttyACM0): errno=22 (Invalid argument)\n"},
        {"read in the binary recogniser",
         [](FakeDevice &d) {
             d.streams[B230400] = {{bytes("\x01\x02"), error(EIO)}, false};
         },
         "E: read (ttyACM0) errno=5 (Input/output error)\n"},
        {"interrupted read counts as failure",
         [](FakeDevice &d) {
             d.streams[B230400] = {{error(EINTR)}, false};
         },
         "E: read (ttyACM0) errno=4 (Interrupted system call)\n"},
        {"read in the ASCII recogniser",
         [](FakeDevice &d) {
             d.streams[B115200] = {{bytes(std::string(2001, '1')), error(EIO)}, false};
         },
         "E: read (ttyACM0) errno=5 (Input/output error)\n"},
        {"F_GETFL",
         [](FakeDevice &d) {
             d.streams[B115200] = ascii_mat("S\r\n");
             d.getfl_errno = EBADF;
         },
         "E: fcntl(F_GETFL) errno=9 (Bad file descriptor)\n"},
        {"F_SETFL",
         [](FakeDevice &d) {
             d.streams[B115200] = ascii_mat("S\r\n");
             d.setfl_errno = EINVAL;
         },
         "E: fcntl(F_SETFL) errno=22 (Invalid argument)\n"},
        {"read in the blank-line wait",
         [](FakeDevice &d) {
             d.streams[B115200] = {{bytes(std::string(2300, '5') + "\r\n\r\n"), error(EIO)}, false};
         },
         "E: read(ttyACM0): errno=5 (Input/output error)\n"},
        {"read in the identification",
         [](FakeDevice &d) {
             d.streams[B115200] = {{bytes(std::string(2300, '5') + "\n\n\nS-"), error(EIO)}, false};
         },
         "E: read(ttyACM0): errno=5 (Input/output error)\n"},
        {"unknown identification", [](FakeDevice &d) { d.streams[B115200] = ascii_mat("S-2\r\n"); },
         "E: ttyACM0 Mattentyp kann nicht bestimmt werden (S-2).\n"},
        {"identification of 70 characters",
         [](FakeDevice &d) { d.streams[B115200] = ascii_mat(std::string(70, 'Q') + "\r\n"); },
         "E: ttyACM0 Mattentyp kann nicht bestimmt werden (" + std::string(59, 'Q') + ").\n"},
    };
    for (const auto &c : cases) {
        FakeDevice dev;
        c.setup(dev);
        Result r = probe(dev);
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(dev.closes, 1) << c.what;
    }
}

TEST(ProbeAscii, MatTypesAtTheirSpeed) {
    struct Case {
        speed_t speed;
        std::string ident_line;
        std::string line;
        std::string dbg;
    } cases[] = {
        {B115200, "", "+ ttyACM0 MT_STD B115200 A\n", "Mattentyp = MT_STD (Kennung '').\n"},
        {B115200, "\r\n", "+ ttyACM0 MT_STD B115200 A\n", "Mattentyp = MT_STD (Kennung '').\n"},
        {B19200, "S\r\n", "+ ttyACM0 MT_SAT B19200 A\n", "Mattentyp = MT_SAT (Kennung 'S').\n"},
        {B57600, "S-1\n", "+ ttyACM0 MT_SAT_1 B57600 A\n",
         "Mattentyp = MT_SAT_1 (Kennung 'S-1').\n"},
    };
    for (const auto &c : cases) {
        FakeDevice dev;
        dev.streams[c.speed] = ascii_mat(c.ident_line);
        Result r = probe(dev, "ttyACM0", true);
        EXPECT_EQ(r.out, c.line);
        EXPECT_NE(r.err.find("Letzte 201 Zeichen waren sinnvoll.\n"), std::string::npos);
        EXPECT_NE(r.err.find("Mattentyp wird ermittelt.\n"), std::string::npos);
        EXPECT_NE(r.err.find(c.dbg), std::string::npos) << r.err;
        EXPECT_EQ(dev.closes, 1);
        // The mat-type step reads blocking.
        EXPECT_EQ(dev.set_flags, O_RDONLY | O_NOCTTY);
        EXPECT_GT(dev.reads_while_blocking, 0);
    }
}

TEST(ProbeAscii, RunMustExceed200Within2048Attempts) {
    struct Case {
        const char *what;
        std::vector<Step> steps;
        bool found;
    } cases[] = {
        // 2001 bytes feed the binary recogniser; the ASCII recogniser sees what follows.
        {"201 after a blank",
         {bytes(std::string(2001, 'x') + std::string(1846, 'x') + " " + std::string(201, '1') +
                "\n\n\nS\n")},
         true},
        {"run completed by the 2049th attempt",
         {bytes(std::string(2001, 'x') + std::string(1847, 'x') + " " + std::string(201, '1') +
                "\n\n\nS\n")},
         false},
        {"empty reads count as attempts",
         {bytes(std::string(2001, 'x') + std::string(1846, 'x') + " "), zero(),
          bytes(std::string(201, '1') + "\n\n\nS\n")},
         false},
    };
    for (const auto &c : cases) {
        FakeDevice dev;
        dev.streams[B230400] = {c.steps, false};
        Result r = probe(dev);
        EXPECT_EQ(r.out, c.found ? "+ ttyACM0 MT_SAT B230400 A\n"
                                 : "E: ttyACM0: Keine passende Geschwindigkeit gefunden.\n")
            << c.what;
    }
}

TEST(ProbeAscii, MatTypeStepIsBounded) {
    const std::string limit_line = "E: ttyACM0 Keine Kennung innerhalb von 10 s / 20000 Zeichen.\n";
    struct Case {
        const char *what;
        Stream stream;
        long long min_ms, max_ms;  // fake time the mat-type step may take
    } cases[] = {
        // Data for ever, never an empty line: the read limit ends it.
        {"no empty lines", {{bytes("12,34,56\r\n")}, true}, 0, 10000},
        // Reads that never return a byte.
        {"empty reads for ever", {{bytes(std::string(2300, '1')), zero()}, true}, 0, 10000},
        // The mat falls silent: the deadline ends it.
        {"silence", {{bytes(std::string(2300, '1') + "\n\n")}, false}, 10000, 10000},
        {"silence within the identification",
         {{bytes(std::string(2300, '1') + "\n\n\nS-")}, false},
         10000,
         10000},
    };
    for (const auto &c : cases) {
        FakeDevice dev;
        dev.streams[B230400] = c.stream;
        Result r = probe(dev);
        EXPECT_EQ(r.out, limit_line) << c.what;
        EXPECT_EQ(dev.closes, 1) << c.what;
        // Speed pause, then the type step's own time.
        const long long step_ms = dev.clock_ms - 1000;
        EXPECT_GE(step_ms, c.min_ms) << c.what;
        EXPECT_LE(step_ms, c.max_ms) << c.what;
    }
}

}  // namespace
