// matsim run as a reader meets it: its first line names the pty, the reader opens the slave,
// reads records, sends commands and sets line speeds.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "calibration.h"
#include "files.h"
#include "load_check.h"
#include "process.h"
#include "pty.h"
#include "regions.h"
#include "strides.h"

namespace {

using testsupport::Process;

// Seconds, used as an upper limit on waiting: the waits return as soon as their condition holds.
constexpr double TIMEOUT = 10.0;
const std::string SYNC(6, '\xFF');

// One matsim and the reader's end of its line.
class Mat {
  public:
    // The program path goes in front as argv[0]. If matsim prints no line within TIMEOUT, the
    // constructor returns early with fd_ still -1, so a test must check ok() before it uses the
    // line.
    explicit Mat(std::vector<std::string> args) {
        args.insert(args.begin(), testsupport::bin("matsim"));
        proc_ = std::make_unique<Process>(args);
        if (!proc_->wait_out_contains("\n", TIMEOUT)) return;
        name_ = proc_->out().substr(0, proc_->out().find('\n'));
        open_line();
    }
    // The body runs before the members are destroyed, so the line is closed while proc_ still
    // exists.
    ~Mat() { close_line(); }

    Process &proc() { return *proc_; }
    const std::string &name() const { return name_; }
    bool ok() const { return fd_ >= 0; }
    // O_NOCTTY keeps the pty from becoming the test's controlling terminal, and O_NONBLOCK lets
    // read_until() keep its time limit. The old descriptor is overwritten, so close_line() has to
    // come first when a line is open.
    void open_line() { fd_ = open(("/dev/" + name_).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK); }
    // Resetting fd_ to -1 makes a second call harmless, which the destructor relies on after a
    // test has closed the line itself.
    void close_line() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    int fd() const { return fd_; }

    // A failed ASSERT leaves only this function; the calling test goes on and has to notice
    // through its later checks.
    void send(const std::string &s) {
        ASSERT_EQ(write(fd_, s.data(), s.size()), ssize_t(s.size()));
    }
    // Reads into acc until pred(acc) holds or the time is up; false on time-out or end of line.
    template <class Pred>
    bool read_until(std::string &acc, Pred pred, double timeout = TIMEOUT) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
        // The predicate is tested before the clock, so bytes already in acc can satisfy it without
        // any read. New bytes are appended and may run past the point where it first held; callers
        // clear acc when they want a fresh start.
        while (!pred(acc)) {
            if (std::chrono::steady_clock::now() > end) return false;
            pollfd p{fd_, POLLIN, 0};
            // The wait is cut into slices of 50 ms so that the deadline is looked at even when
            // nothing arrives.
            if (poll(&p, 1, 50) <= 0) continue;
            // A hang-up ends the reading only when no input is pending; bytes that came before it
            // are still read first.
            if (p.revents & (POLLHUP | POLLERR) && !(p.revents & POLLIN)) return false;
            char buf[8192];
            const ssize_t n = read(fd_, buf, sizeof buf);
            if (n > 0) {
                acc.append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EAGAIN) {
                return false;
            }
        }
        return true;
    }
    bool read_contains(std::string &acc, const std::string &needle, double timeout = TIMEOUT) {
        return read_until(
            acc, [&](const std::string &s) { return s.find(needle) != std::string::npos; },
            timeout);
    }
    // Changes the speed of the reader's end in both directions. The flush afterwards drops input
    // received but not yet read, so that less of what was sent at the old speed reaches the next
    // read.
    void set_speed(speed_t sp) {
        termios ts{};
        ASSERT_EQ(tcgetattr(fd_, &ts), 0);
        cfsetispeed(&ts, sp);
        cfsetospeed(&ts, sp);
        ASSERT_EQ(tcsetattr(fd_, TCSANOW, &ts), 0);
        ASSERT_EQ(tcflush(fd_, TCIFLUSH), 0);
    }
    // Ends matsim with sig and returns its wait status (-1 on time-out).
    int end(int sig = SIGTERM) {
        // proc_ stays in place after the process has ended, so its output can still be read. The
        // -1 on a time-out is meant to fail the caller's exited_with() check.
        proc_->signal(sig);
        return proc_->wait(TIMEOUT).value_or(-1);
    }

  private:
    std::unique_ptr<Process> proc_;
    std::string name_;
    int fd_ = -1;
};

// Counts overlapping matches too, because the search resumes one character after the last hit:
// "aa" is found twice in "aaa".
std::size_t count_of(const std::string &s, const std::string &needle) {
    std::size_t n = 0;
    for (std::size_t p = s.find(needle); p != std::string::npos; p = s.find(needle, p + 1))
        ++n;
    return n;
}

// kind is 'A' or 'B' for an image and 'S' for a status record; only the matching one of values and
// text is filled.
struct Record {
    char kind;
    std::vector<unsigned> values;  // images
    std::string text;              // status
};

// Every complete record with a good check in the bytes, in order.
std::vector<Record> records(const std::string &s) {
    std::vector<Record> out;
    // After a rejected candidate the search resumes one byte further on, not after the whole sync.
    // In a run of seven 0xFF the first try finds another 0xFF where the kind should be, and the
    // second try lands on the real start.
    for (std::size_t p = s.find(SYNC); p != std::string::npos; p = s.find(SYNC, p + 1)) {
        std::size_t q = p + 6;
        if (q + 4 > s.size()) break;
        Record r{};
        unsigned check = 0;
        // s[q + 4] may be one past the last byte here; std::string gives '\0' for that index, so a
        // header cut off at this point is not taken for a status record.
        if (s.compare(q, 4, "STAT") == 0 && s[q + 4] == '\xFF') {
            r.kind = 'S';
            q += 5;
            // The text has no length field and runs to the next 0xFF. If the bytes end first, the
            // trailer test below rejects the record.
            while (q < s.size() && s[q] != '\xFF') {
                r.text.push_back(s[q]);
                check ^= static_cast<unsigned char>(s[q++]);
            }
        } else if ((s[q] == 'A' || s[q] == 'B') && s.compare(q + 1, 3, "\x1C\x10\xFF") == 0) {
            r.kind = s[q];
            q += 4;
            // An image cut off by the end of the bytes ends the scan. read_until() calls its
            // predicate again with more bytes, and the scan then starts afresh from the beginning.
            if (q + 896 > s.size()) break;
            // The values are 448 pairs of bytes, high byte first: 0x01 0x2C gives 1 << 8 | 44 =
            // 300. The casts to unsigned char keep bytes from 0x80 up from being sign-extended.
            // The check is the XOR of the 16-bit values here, but of single bytes in a status
            // text.
            for (int i = 0; i < 448; ++i, q += 2) {
                const unsigned v =
                    static_cast<unsigned char>(s[q]) << 8 | static_cast<unsigned char>(s[q + 1]);
                r.values.push_back(v);
                check ^= v;
            }
        } else {
            continue;
        }
        // The trailer is two 0xFF and four hexadecimal digits, six bytes in all. An image
        // therefore takes 6 + 4 + 896 + 6 = 912 bytes, the size other tests count with.
        if (q + 6 > s.size() || s.compare(q, 2, "\xFF\xFF") != 0) continue;
        char field[5] = {};
        s.copy(field, 4, q + 2);
        if (std::strtoul(field, nullptr, 16) != check) continue;
        out.push_back(std::move(r));
        // p now stands on the last check digit, so the loop's p + 1 is the first byte after this
        // record.
        p = q + 5;
    }
    return out;
}

// Gives decimal values with commas between them and none at the end, the form of one line in the
// file that --images writes, so the two can be compared as strings.
std::string join(const std::vector<unsigned> &v) {
    std::string s;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i) s += ',';
        s += std::to_string(v[i]);
    }
    return s;
}

// The newline that ends the last line does not add an empty entry, so the size of the result is
// the number of lines written.
std::vector<std::string> lines(const std::string &s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

// With --count 3 and --status-every 2 four records come: the status after the second image does
// not count towards the three. Values are compared with the images file and numbers and kinds with
// the account.
TEST(MatsimLine, CountedImagesMatchAccountAndImagesFile) {
    testsupport::TempDir dir;
    Mat mat({"--count", "3", "--kind", "B", "--status-every", "2", "--baud", "230400", "--account",
             dir.file("acc"), "--images", dir.file("img")});
    ASSERT_TRUE(mat.ok()) << mat.proc().err();
    EXPECT_EQ(mat.name().rfind("pts/", 0), 0u) << mat.name();
    std::string got;
    ASSERT_TRUE(mat.read_until(got, [](const std::string &s) { return records(s).size() >= 4; }));
    ASSERT_TRUE(mat.proc().wait_out_contains("done\n", TIMEOUT));
    EXPECT_EQ(mat.proc().out(), mat.name() + "\ndone\n");
    const std::vector<Record> recs = records(got);
    ASSERT_EQ(recs.size(), 4u);  // image, image, status, image
    EXPECT_EQ(recs[2].kind, 'S');
    EXPECT_EQ(recs[2].text, "Bild 2 OK");
    const std::vector<std::string> img = lines(testsupport::read_file(dir.file("img")));
    const std::vector<std::string> acc = lines(testsupport::read_file(dir.file("acc")));
    ASSERT_EQ(img.size(), 3u);
    ASSERT_EQ(acc.size(), 3u);
    // Skips recs[2], the status record, so that index i fits line i of both files.
    const Record *images[] = {&recs[0], &recs[1], &recs[3]};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(images[i]->kind, 'B');
        EXPECT_EQ(join(images[i]->values), img[static_cast<std::size_t>(i)]);
        EXPECT_EQ(acc[static_cast<std::size_t>(i)].substr(0, 7), std::to_string(i + 1) + " ok B ");
    }
    // Nothing more after the count.
    std::string more;
    EXPECT_FALSE(mat.read_contains(more, SYNC, 0.5));
    // matsim goes on running after "done", so the test has to end it with a signal.
    const int st = mat.end(SIGINT);
    EXPECT_TRUE(testsupport::exited_with(st, 0)) << testsupport::describe_status(st);
}

// While images run, "version" is answered in a status record; once stopped, it is answered as a
// plain text line. The test follows both forms through one stop and one run.
TEST(MatsimLine, CommandsRepliesAndLog) {
    testsupport::TempDir dir;
    Mat mat({"--commands-log", dir.file("cmds")});
    ASSERT_TRUE(mat.ok());
    std::string got;
    mat.send("version\n");
    ASSERT_TRUE(mat.read_until(got, [](const std::string &s) {
        for (const Record &r : records(s)) {
            // Decides on the first status record alone: if another text came first, the predicate
            // would stay false until the time-out.
            if (r.kind == 'S') return r.text == "matsim 1.0";
        }
        return false;
    }));
    mat.send("stop\n");
    ASSERT_TRUE(mat.read_contains(got, "stop OK\r\n"));
    // The images sent before the stop are still in got; without this the exact comparison below
    // could not hold.
    got.clear();
    mat.send("hello\r\nversion\n");
    ASSERT_TRUE(mat.read_contains(got, "version matsim 1.0 OK\r\n"));
    EXPECT_EQ(got, "hello OK\r\nversion matsim 1.0 OK\r\n");  // stopped: no records
    mat.send("run\n");
    ASSERT_TRUE(mat.read_until(got, [](const std::string &s) { return records(s).size() >= 2; }));
    // The reply to "run" has to come before the first record, hence the comparison of the
    // beginning only.
    const std::string replies = "hello OK\r\nversion matsim 1.0 OK\r\nrun OK\r\n";
    EXPECT_EQ(got.substr(0, replies.size()), replies);
    // The log keeps the bytes as received, with the '\r' of "hello\r\n", though the reply to that
    // command leaves it out.
    EXPECT_EQ(testsupport::read_file(dir.file("cmds")), "version\nstop\nhello\r\nversion\nrun\n");
    EXPECT_TRUE(testsupport::exited_with(mat.end(SIGHUP), 0));
}

// The reader's speed differs from matsim's in both passes. With --ignore-reader-speed the records
// must still be readable; without it they must turn to garbage, and come back once the speeds
// agree.
TEST(MatsimLine, WrongReaderSpeedGarblesTheStream) {
    for (bool ignore : {false, true}) {
        SCOPED_TRACE(ignore);
        std::vector<std::string> args = {"--baud", "57600"};
        if (ignore) args.push_back("--ignore-reader-speed");
        Mat mat(args);
        ASSERT_TRUE(mat.ok());
        mat.set_speed(B230400);
        std::string got;
        // Room for two whole images even when the bytes start inside one: 911 + 2 * 912 = 2735.
        ASSERT_TRUE(mat.read_until(got, [](const std::string &s) { return s.size() >= 3000; }));
        if (ignore) {
            EXPECT_GE(records(got).size(), 2u);
            continue;
        }
        // What was sent before matsim saw the new speed may hold records: take the 3000 bytes
        // after the last two 0xFF in a row, which must come.
        auto tail_after_frame = [](const std::string &s) {
            // Each later pair of 0xFF moves the start of the tail forward. So 3000 bytes of tail
            // mean 3000 bytes without such a pair, which an intact stream cannot give, as its
            // 912-byte images begin with six 0xFF.
            const std::size_t ff = s.rfind("\xFF\xFF");
            return ff == std::string::npos ? s : s.substr(ff + 2);
        };
        ASSERT_TRUE(mat.read_until(
            got, [&](const std::string &s) { return tail_after_frame(s).size() >= 3000; }));
        const std::string garbage = tail_after_frame(got);
        int run = 0, longest = 0;
        for (char ch : garbage) {
            // Drops the top bit, so that 0xB1 counts as '1' (0x31). Ten or more digits, commas and
            // line ends in a row would look like readable numbers, which garbage must not.
            const char c = static_cast<char>(ch & 0x7F);
            run = (c >= '0' && c <= '9') || c == ',' || c == '\r' || c == '\n' ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        EXPECT_LT(longest, 10);
        mat.set_speed(B57600);
        got.clear();
        EXPECT_TRUE(
            mat.read_until(got, [](const std::string &s) { return records(s).size() >= 2; }));
    }
}

TEST(MatsimLine, LinkLivesAsLongAsTheLine) {
    testsupport::TempDir dir;
    const std::string link = dir.file("ttyACM0");
    {
        Mat mat({"--link", link});
        ASSERT_TRUE(mat.ok());
        // readlink() writes no terminating zero. The zeroed buffer and the length one short of its
        // size supply it.
        char target[256] = {};
        ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
        EXPECT_EQ(std::string(target), "/dev/" + mat.name());
        EXPECT_TRUE(testsupport::exited_with(mat.end(SIGTERM), 0));
        EXPECT_FALSE(testsupport::file_exists(link));
    }
    // Unplugged: link gone, the reader sees the hang-up, matsim ends by itself with status 0.
    Mat mat({"--link", link, "--unplug-after", "0.5"});
    ASSERT_TRUE(mat.ok());
    std::string got;
    // This predicate cannot hold, so the call drains the line until the hang-up or the time-out.
    // No signal is sent here: the wait() below shows that matsim ended by itself.
    EXPECT_FALSE(mat.read_until(got, [](const std::string &) { return false; }));
    EXPECT_FALSE(testsupport::file_exists(link));
    const auto st = mat.proc().wait(TIMEOUT);
    ASSERT_TRUE(st.has_value());
    EXPECT_TRUE(testsupport::exited_with(*st, 0));
}

TEST(MatsimLine, ReaderThatReturnsStartsAtARecord) {
    Mat mat({"--verbose"});
    ASSERT_TRUE(mat.ok());
    std::string got;
    // 1500 bytes are more than one image and less than two, so the first close tends to fall in
    // the middle of a record, where a careless restart would show.
    ASSERT_TRUE(mat.read_until(got, [](const std::string &s) { return s.size() > 1500; }));
    const std::string left = "matsim: reader left " + mat.name() + "\n";
    for (int i = 0; i < 3; ++i) {
        mat.close_line();
        // matsim has seen the hang-up and dropped what was left unread.
        ASSERT_TRUE(mat.proc().pump_until(
            [&] { return count_of(mat.proc().err(), left) == static_cast<std::size_t>(i + 1); },
            TIMEOUT))
            << mat.proc().err();
        mat.open_line();
        got.clear();
        ASSERT_TRUE(mat.read_until(got, [](const std::string &s) { return s.size() >= 7; }));
        // Only an image passes: a status record would have 'S' after the sync. 'A' is the kind
        // sent when --kind is not given.
        EXPECT_EQ(got.substr(0, 7), SYNC + "A") << "pass " << i;
    }
}

TEST(MatsimLine, RecordThenReplay) {
    testsupport::TempDir dir;
    std::string sent;
    {
        Mat mat({"--fast", "--count", "2", "--record", dir.file("cap"), "--kind", "B"});
        ASSERT_TRUE(mat.ok());
        // Nothing is read before "done", so matsim must get through both images without a reader
        // taking them.
        ASSERT_TRUE(mat.proc().wait_out_contains("done\n", TIMEOUT));
        ASSERT_TRUE(mat.read_until(sent, [](const std::string &s) { return s.size() >= 2 * 912; }));
        EXPECT_TRUE(testsupport::exited_with(mat.end(), 0));
    }
    // Read after the first matsim has ended, so the recording is complete. It must equal the
    // reader's bytes exactly, and the replay must give them once more.
    const std::string cap = testsupport::read_file(dir.file("cap"));
    EXPECT_EQ(cap, sent);
    Mat mat({"--replay", dir.file("cap"), "--baud", "230400"});
    ASSERT_TRUE(mat.ok());
    std::string got;
    ASSERT_TRUE(mat.read_until(got, [&](const std::string &s) { return s.size() >= cap.size(); }));
    EXPECT_EQ(got, cap);
    EXPECT_TRUE(mat.proc().wait_out_contains("done\n", TIMEOUT));
}

TEST(MatsimLine, SilentAndSendBytes) {
    {
        Mat mat({"--silent"});
        ASSERT_TRUE(mat.ok());
        std::string got;
        // The command is sent to show that --silent holds back replies as well as images.
        mat.send("version\n");
        EXPECT_FALSE(mat.read_until(
            got, [](const std::string &s) { return !s.empty(); }, 1.0));
    }
    Mat mat({"--send-bytes", "ffff3041464646ffffffffffff41", "--silent-after", "1"});
    ASSERT_TRUE(mat.ok());
    std::string got;
    ASSERT_TRUE(mat.read_until(got, [](const std::string &s) { return s.size() >= 14 * 20; }));
    // The literal is split because a \x escape takes in all hexadecimal digits that follow: "\xFF"
    // and "0AFFF" in one piece would be read as a single number. The pieces make 2 + 5 + 6 + 1 =
    // 14 bytes, the 28 digits given to --send-bytes.
    const std::string pat =
        "\xFF\xFF"
        "0AFFF"
        "\xFF\xFF\xFF\xFF\xFF\xFF"
        "A";
    EXPECT_EQ(got.substr(0, 14 * 20), [&] {
        std::string s;
        for (int i = 0; i < 20; ++i)
            s += pat;
        return s;
    }());
}

// --device: matsim sends on a port it is given (here a pty's slave; the test holds the master as
// the reader's end), answers commands there, and ends with status 0 when the port hangs up.
TEST(MatsimLine, DeviceModeSendsOnTheGivenPortAndEndsAtItsHangUp) {
    testsupport::TempDir dir;
    // Held by pointer so that the test can destroy the master in mid-run, which is what hangs up
    // matsim's port.
    auto port = std::make_unique<testsupport::Pty>();
    Process mat({testsupport::bin("matsim"), "--device", port->slave_path(), "--count", "2",
                 "--kind", "B", "--fast", "--images", dir.file("img")});
    ASSERT_TRUE(mat.wait_out_contains("\n", TIMEOUT)) << mat.err();
    // With --fast, "done" may follow before the first line is read.
    EXPECT_EQ(mat.out().substr(0, mat.out().find('\n') + 1), port->slave_name() + "\n");
    std::string got;
    ASSERT_TRUE(port->read_until(
        got, [](const std::string &s) { return records(s).size() >= 2; }, TIMEOUT));
    ASSERT_TRUE(mat.wait_out_contains("done\n", TIMEOUT));
    const std::vector<std::string> img = lines(testsupport::read_file(dir.file("img")));
    const std::vector<Record> recs = records(got);
    ASSERT_EQ(recs.size(), 2u);
    ASSERT_EQ(img.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(recs[i].kind, 'B');
        EXPECT_EQ(join(recs[i].values), img[i]);
    }
    // Commands come in over the same port.
    ASSERT_TRUE(port->write_all("stop\n"));
    std::string reply;
    ASSERT_TRUE(port->read_until(
        reply, [](const std::string &s) { return s.find("stop OK\r\n") != std::string::npos; },
        TIMEOUT));
    // Still running after "done" and after "stop", so the end that follows is the work of the
    // hang-up.
    EXPECT_TRUE(mat.running());
    port.reset();  // the cable pulled: the slave hangs up
    const auto st = mat.wait(TIMEOUT);
    ASSERT_TRUE(st.has_value()) << "matsim still runs after its port hung up";
    EXPECT_TRUE(testsupport::exited_with(*st, 0)) << testsupport::describe_status(*st);
    EXPECT_NE(mat.err().find("hung up"), std::string::npos) << mat.err();

    // A port that cannot be opened ends matsim with status 1; errors in the command line give 2.
    Process missing({testsupport::bin("matsim"), "--device", dir.file("no-such-port")});
    const auto ms = missing.wait(TIMEOUT);
    ASSERT_TRUE(ms.has_value());
    EXPECT_TRUE(testsupport::exited_with(*ms, 1));
    EXPECT_NE(missing.err().find("cannot open " + dir.file("no-such-port")), std::string::npos)
        << missing.err();
}

// A ride as a reader meets it: matsim tells its stride and weight on standard error; the images
// file, read through the calibration file matsim writes and tared on the unloaded mat, gives
// that stride back and that weight within the load check's 10 %.
TEST(MatsimLine, RideTellsItsTruthAndTheImagesBearItOut) {
    testsupport::TempDir dir;
    Process cal_writer({testsupport::bin("matsim"), "--write-calibration", dir.file("cal")});
    ASSERT_TRUE(cal_writer.wait(TIMEOUT).has_value());
    matimage::Calibration cal;
    std::string err;
    std::FILE *cf = std::fopen(dir.file("cal").c_str(), "r");
    ASSERT_NE(cf, nullptr);
    ASSERT_TRUE(cal.read(cf, err)) << err;
    std::fclose(cf);

    constexpr int UNLOADED = 50, MOUNTING = 25, IMAGES = 800;  // 2 s, 1 s, 32 s at 25 per second
    Mat mat({"--gait", "trot", "--stride-hz", "1.6", "--fast", "--count", std::to_string(IMAGES),
             "--mount-after", "2", "--images", dir.file("img")});
    ASSERT_TRUE(mat.ok()) << mat.proc().err();
    // "average\n" closes the line about the ride; waiting for it keeps sscanf from meeting half a
    // line.
    ASSERT_TRUE(mat.proc().wait_err_contains("average\n", TIMEOUT)) << mat.proc().err();
    double stride_s = 0, rider = 0, saddle = 0, weight = 0;
    ASSERT_EQ(std::sscanf(mat.proc().err().c_str(),
                          "matsim: ride trot: stride %lf s, rider %lf kg, saddle %lf kg, %lf N",
                          &stride_s, &rider, &saddle, &weight),
              4)
        << mat.proc().err();
    // One stride at 1.6 per second lasts 1 / 1.6 = 0.625 s.
    EXPECT_DOUBLE_EQ(stride_s, 0.625);
    // The reader takes what comes; once the line is quiet, matsim should have said it is done.
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // 800 images are 729600 bytes, so they are taken in portions of about 64 KiB. A pause of 0.3 s
    // alone does not end the loop: "done" must have been printed too, and the 60 s limit catches a
    // matsim that stalls.
    for (;;) {
        ASSERT_LT(std::chrono::steady_clock::now(), end);
        const std::size_t n = got.size();
        const bool more = mat.read_until(
            got, [n](const std::string &a) { return a.size() > n + 65536; }, 0.3);
        if (!more && mat.proc().wait_out_contains("done\n", 0.01)) break;
    }
    const std::vector<std::string> img = lines(testsupport::read_file(dir.file("img")));
    ASSERT_EQ(img.size(), static_cast<std::size_t>(IMAGES));

    std::vector<std::array<double, matimage::CELLS>> kpa;
    for (const std::string &l : img) {
        matimage::Frame f{};
        std::istringstream in(l);
        std::string v;
        for (int i = 0; i < matimage::CELLS && std::getline(in, v, ','); ++i)
            f[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(std::stoul(v));
        kpa.push_back(matimage::to_units(f, &cal));
    }
    // The tare: for each cell the mean of the 50 unloaded images, summed as fiftieths.
    std::array<double, matimage::CELLS> base{};
    for (int i = 0; i < UNLOADED; ++i) {
        for (int c = 0; c < matimage::CELLS; ++c)
            base[c] += kpa[static_cast<std::size_t>(i)][c] / UNLOADED;
    }
    matimage::LoadSignal signal;
    double sum = 0;
    // Starts at image 75, after the mounting. The rising load of that second is no stride and
    // would pull the mean down.
    for (int i = UNLOADED + MOUNTING; i < IMAGES; ++i) {
        auto v = kpa[static_cast<std::size_t>(i)];
        // Noise can fall below the tare, and a negative pressure has no meaning: 0.4 against a
        // base of 0.6 becomes 0, not -0.2.
        for (int c = 0; c < matimage::CELLS; ++c)
            v[c] = std::max(0.0, v[c] - base[c]);
        const double load =
            matimage::compute_regions(v, matimage::RegionGrid{}, 0.5, 30.0, &cal).total_load;
        // The time stamps are microseconds: at 25 images per second one image lasts 40000, so
        // image 75 stands at 3 s. With --fast the real arrival times would say nothing about the
        // stride.
        signal.add(static_cast<std::uint64_t>(i) * 40000, load);
        sum += load;
    }
    const matimage::Strides s = matimage::find_strides(signal);
    ASSERT_EQ(s.status, matimage::StrideStatus::FOUND);
    EXPECT_NEAR(s.period_s, stride_s, 0.01);
    // 29 s of riding at 1.6 strides per second: 46.4 strides, 45 or 46 of them complete.
    EXPECT_GE(s.count, 45);
    EXPECT_LE(s.count, 47);
    // The mean runs over the same 800 - 50 - 25 = 725 images as the sum. Rider and saddle are the
    // masses matsim printed, so the expected force must also meet the newtons on that line.
    const matimage::LoadCheck check =
        matimage::check_load(sum / (IMAGES - UNLOADED - MOUNTING), true, rider, saddle);
    EXPECT_EQ(check.verdict, matimage::LoadVerdict::AGREES) << check.deviation_pct;
    EXPECT_NEAR(check.expected_n, weight, 0.05);
    EXPECT_TRUE(testsupport::exited_with(mat.end(SIGINT), 0));
}

// Status 2 stands for a command line matsim does not accept, 0 for an answered request. Errors
// leave standard output empty, so a reader waiting for the pty's name does not take a message for
// it.
TEST(MatsimLine, CommandLineErrorsAndHelp) {
    Process bad({testsupport::bin("matsim"), "--baud", "9600"});
    const auto st = bad.wait(TIMEOUT);
    ASSERT_TRUE(st.has_value());
    EXPECT_TRUE(testsupport::exited_with(*st, 2));
    EXPECT_NE(bad.err().find("--baud"), std::string::npos);
    EXPECT_EQ(bad.out(), "");

    Process help({testsupport::bin("matsim"), "--help"});
    const auto hs = help.wait(TIMEOUT);
    ASSERT_TRUE(hs.has_value());
    EXPECT_TRUE(testsupport::exited_with(*hs, 0));
    for (const char *o :
         {"--kind",    "--protocol",     "--fps",        "--status-every", "--count",
          "--baud",    "--fast",         "--corrupt",    "--drop",         "--seed",
          "--account", "--record",       "--replay",     "--images",       "--commands-log",
          "--link",    "--unplug-after", "--ident",      "--no-ident",     "--ignore-reader-speed",
          "--silent",  "--silent-after", "--send-bytes", "--help",         "--device",
          "--version", "--verbose",      "--gait",       "--stride-hz"}) {
        EXPECT_NE(help.out().find(o), std::string::npos) << o;
    }

    // -h and --version answer on standard output with status 0; an unknown option says so on
    // standard error with status 2.
    Process h({testsupport::bin("matsim"), "-h"});
    const auto h_st = h.wait(TIMEOUT);
    ASSERT_TRUE(h_st.has_value());
    EXPECT_TRUE(testsupport::exited_with(*h_st, 0));
    EXPECT_EQ(h.out(), help.out());
    Process version({testsupport::bin("matsim"), "--version"});
    const auto v_st = version.wait(TIMEOUT);
    ASSERT_TRUE(v_st.has_value());
    EXPECT_TRUE(testsupport::exited_with(*v_st, 0));
    EXPECT_EQ(version.out().rfind("matsim ", 0), 0u) << version.out();
    EXPECT_EQ(version.err(), "");
    Process unknown({testsupport::bin("matsim"), "--colour"});
    const auto u_st = unknown.wait(TIMEOUT);
    ASSERT_TRUE(u_st.has_value());
    EXPECT_TRUE(testsupport::exited_with(*u_st, 2));
    EXPECT_EQ(unknown.err(),
              "matsim: unknown option --colour\n(matsim --help lists the options)\n");
    EXPECT_EQ(unknown.out(), "");
}

}  // namespace
