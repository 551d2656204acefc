// padstream reading records from a pty: images, status lines, -n, -b, the log and its trace.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "eventually.h"
#include "padstream_records.h"
#include "padstream_run.h"

using namespace padtest;

namespace {

std::string stream(std::initializer_list<Record> records) {
    std::string s;
    for (const Record &r : records)
        s += r.bytes();
    return s + ff(1);
}

std::string b_lines(const Values &v) {
    std::string s;
    for (size_t i = 0; i < v.size(); i++) {
        if (i % 16) s += ',';
        s += std::to_string(v[i]);
        if ((i + 1) % 16 == 0) s += '\n';
    }
    return s + "\n";
}

Values ramp(uint16_t step) {
    Values v(448);
    for (size_t i = 0; i < v.size(); i++)
        v[i] = static_cast<uint16_t>((i * step) % 0xFF00);
    return v;
}

}  // namespace

TEST(PadstreamStream, ImagesAndStatusLines) {
    PadstreamRun r;
    r.start({});
    ASSERT_TRUE(r.wait_ready());
    const Values a = ramp(149), b = ramp(7), z = image_values();
    Record bad = image(a);
    bad.check = "0000";
    // A damaged record between good ones prints nothing and costs nothing else.
    ASSERT_TRUE(r.write(stream({image(a), bad, image(b, 'B'), status("Akku 87%"), image(z)})));
    const std::string want = a_line(a) + b_lines(b) + "# Akku 87%\n" + a_line(z);
    EXPECT_TRUE(r.read_until(want)) << r.output;
    EXPECT_EQ(r.output, want);
}

// Records arriving a byte at a time and in pieces with pauses: every pass hands out one byte,
// and the wait never sleeps through input that has arrived.
TEST(PadstreamStream, PiecemealInputIsReadPromptly) {
    PadstreamRun r;
    r.start({});
    ASSERT_TRUE(r.wait_ready());
    std::string expected;
    for (int i = 0; i < 30; i++) {
        const Values v = image_values({static_cast<uint16_t>(i + 1), 0x00FF});
        const std::string bytes =
            (i == 0 ? stream({image(v)}) : image(v).bytes().substr(1) + ff(1));
        if (i % 3 == 0) {
            for (char c : bytes)
                ASSERT_TRUE(r.write(std::string(1, c)));
        } else {
            size_t half = bytes.size() / 2;
            ASSERT_TRUE(r.write(bytes.substr(0, half)));
            usleep(20000);
            ASSERT_TRUE(r.write(bytes.substr(half)));
        }
        expected += a_line(v);
        // Each image must come out without any further input to wake padstream.
        ASSERT_TRUE(r.read_until(expected)) << "image " << i;
    }
    EXPECT_EQ(r.output, expected);
}

TEST(PadstreamStream, NotNullSuppressesRepeatedZeroImages) {
    PadstreamRun r;
    r.start({"-n"});
    ASSERT_TRUE(r.wait_ready());
    const Values z = image_values(), n = image_values({0, 0, 5});
    ASSERT_TRUE(r.write(stream(
        {image(z), image(z), image(n), image(z), image(z), image(z), status("x"), image(n)})));
    const std::string want = a_line(z) + a_line(n) + a_line(z) + "# x\n" + a_line(n);
    EXPECT_TRUE(r.read_until(want)) << r.output;
    EXPECT_EQ(r.output, want);
}

TEST(PadstreamStream, HexDump) {
    PadstreamRun r;
    r.start({"-b", "-l"});
    ASSERT_TRUE(r.wait_ready());
    ASSERT_TRUE(r.write(std::string("\x41\xFF\xFF\x42\x00\xFF\x43", 7)));
    EXPECT_TRUE(r.read_until(" 41 ff ff\n 42 00 ff\n")) << r.output;
    // The same bytes as a record would be parsed; in dump mode nothing is parsed or logged.
    ASSERT_TRUE(r.write(stream({status("OK")})));
    EXPECT_TRUE(r.read_until(" 4b ff ff"));
    EXPECT_EQ(r.output.find('#'), std::string::npos);
    r.proc->signal(SIGTERM);
    r.proc->wait(10);
    EXPECT_EQ(r.log(), "");
}

// The log: count line, status echo (flushed at once) and with -d the trace, flushed after every
// accepted record.
TEST(PadstreamStream, LogAndTrace) {
    const Values ex = image_values({0x0102, 0x0304});
    {
        PadstreamRun r;
        r.start({"-l"});
        ASSERT_TRUE(r.wait_ready());
        ASSERT_TRUE(r.write(stream({image(ex), status("OK")})));
        ASSERT_TRUE(r.read_until("# OK\n"));
        testsupport::eventually([&] { return r.log() == "1 records read.\n-> OK\n"; });
        EXPECT_EQ(r.log(), "1 records read.\n-> OK\n");
    }
    {
        PadstreamRun r;
        r.start({"-l", "-d"});
        ASSERT_TRUE(r.wait_ready());
        ASSERT_TRUE(r.write(stream({image(ex)})));
        ASSERT_TRUE(r.read_until(a_line(ex)));
        const std::string want =
            "START\nDESCRIPTION\nBEFORE_DATA ( 41 1c 10)\nDATA (n=448)\nBEFORE_CHECK\nCHECK\n"
            "\"0206\" == 0206 ==? 0206 HEUREKA!\n1 records read.\n";
        testsupport::eventually([&] { return r.log() == want; });
        EXPECT_EQ(r.log(), want);
    }
    {
        // -d without -l traces nothing and creates no log.
        PadstreamRun r;
        r.start({"-d"});
        ASSERT_TRUE(r.wait_ready());
        ASSERT_TRUE(r.write(stream({image(ex)})));
        ASSERT_TRUE(r.read_until(a_line(ex)));
        EXPECT_FALSE(testsupport::file_exists(r.dir.file("padstream.log")));
    }
}

// The normal end after "quit": both end messages, status 1, the buffered stdout and log complete.
TEST(PadstreamStream, QuitEndsWithEverythingWritten) {
    PadstreamRun r;
    r.start({"-l"}, false);  // stdout on a pipe: block-buffered, written at the end
    ASSERT_TRUE(r.wait_ready());
    const Values a = ramp(3), b = ramp(5);
    ASSERT_TRUE(r.write(stream({image(a), image(b), status("OK")})));
    std::string log;
    testsupport::eventually([&] {
        log = r.log();
        return log.find("-> OK\n") != std::string::npos;
    });
    ASSERT_EQ(log, "1 records read.\n-> OK\n");
    ASSERT_TRUE(r.write(stream({image(b)})));
    ASSERT_TRUE(r.proc->write_stdin("quit\n"));
    auto st = r.proc->wait(20);
    ASSERT_TRUE(st.has_value());
    EXPECT_TRUE(testsupport::exited_with(*st, 1)) << testsupport::describe_status(*st);
    EXPECT_EQ(r.proc->err(), "Leseschleife beendet.\nHauptschleife beendet.\n");
    // The last image may or may not have been read before the quit took effect.
    const std::string head = a_line(a) + a_line(b) + "# OK\n";
    EXPECT_TRUE(r.proc->out() == head || r.proc->out() == head + a_line(b)) << r.proc->out();
    // "version\n" reaches the log only if the quit came between a pass's check and its console
    // step.
    EXPECT_TRUE(r.log() == log || r.log() == log + "version\n") << r.log();
}

// A slow reader of stdout (a full pipe) while the mat keeps sending: the blocked writes are
// interrupted by SIGIO over and over, and still no byte of output is lost.
TEST(PadstreamStream, SlowStdoutReaderLosesNothing) {
    PadstreamRun r;
    r.start({}, false);
    ASSERT_TRUE(r.wait_ready());
    std::string bytes, want;
    for (int i = 0; i < 300; i++) {
        const Values v = ramp(static_cast<uint16_t>(i + 1));
        bytes += image(v).bytes();
        want += a_line(v);
    }
    bytes += ff(1);
    // Write from a second thread in small pieces, so SIGIO keeps coming while padstream waits
    // for the pipe; this thread reads nothing for a while, then everything. Filler images behind
    // push the last real ones out of padstream's buffer.
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (size_t off = 0; off < bytes.size(); off += 512) {
            r.write(bytes.substr(off, 512));
            usleep(1000);
        }
        const std::string filler = image(image_values()).bytes().substr(1) + ff(1);
        while (!stop) {
            r.write(filler);
            usleep(1000);
        }
    });
    usleep(500000);
    bool complete =
        r.proc->wait_out([&](const std::string &s) { return s.size() >= want.size(); }, 60);
    stop = true;
    writer.join();
    EXPECT_TRUE(complete);
    EXPECT_EQ(r.proc->out().substr(0, want.size()), want);
}
