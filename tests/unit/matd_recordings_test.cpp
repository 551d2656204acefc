// The recordings of earlier runs: where their images begin, kept in bounded memory, and their
// files read in slices off the event loop's turn.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "files.h"
#include "frame_index.h"
#include "recorder.h"

namespace {

using namespace matd;

TEST(FrameIndex, EveryImageIsFoundFromAMarkInBoundedMemory) {
    for (uint64_t n : {0u, 1u, 1024u, 1025u, 5000u, 90000u}) {
        FrameIndex idx;
        auto offset = [](uint64_t i) { return i * 1000 + 7; };
        for (uint64_t i = 0; i < n; ++i)
            idx.add(offset(i));
        ASSERT_EQ(idx.size(), n);
        uint64_t max_skip = 0;
        for (uint64_t i = 0; i < n; ++i) {
            FrameIndex::Place p = idx.locate(i);
            ASSERT_GE(i, p.skip) << n << " " << i;
            ASSERT_EQ(p.offset, offset(i - p.skip)) << n << " " << i;
            max_skip = std::max(max_skip, p.skip);
        }
        // At most MAX_MARKS marks: no mark is further than n / MAX_MARKS * 2 images back.
        EXPECT_LE(max_skip + 1, std::max<uint64_t>(1, 2 * n / FrameIndex::MAX_MARKS)) << n;
    }
}

// A record file of n images, image i holding i in its first cell.
void write_record(const std::string &path, uint64_t n) {
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    matimage::RecordWriter w(f);
    matimage::RecordHeader h;
    h.start = "2026-01-02T03:04:05Z";
    w.set_header(h);
    w.write_meta("mat", "ttyACM0");
    w.write_meta("name", "ride");
    for (uint64_t i = 0; i < n; ++i) {
        matimage::Frame fr{};
        fr[0] = static_cast<uint16_t>(i % 4000);
        fr[1] = 100;
        w.write_frame(i * 40000, fr, matimage::Layout::A);
    }
    w.write_meta("end", "2026-01-02T03:06:05Z");
    ASSERT_EQ(fclose(f), 0);
}

TEST(RecorderScan, EarlierRunsAreReadInSlicesAndServeFramesFromAnywhere) {
    testsupport::TempDir dir;
    const uint64_t N = 3000;  // about 4 MB: many slices
    write_record(dir.file("ttyACM0-20260102T030405Z.csv"), N);
    Options opt;
    opt.record_dir = dir.path();
    Board board{10};
    Recorder rec(opt, board);
    std::string error;
    ASSERT_TRUE(rec.ok(error)) << error;
    std::vector<std::function<void()>> posted;
    rec.scan_in_background([&](std::function<void()> fn) { posted.push_back(std::move(fn)); });
    // Nothing is read within the call; until the scan has read a file it is not listed.
    EXPECT_TRUE(rec.list().empty());
    size_t steps = 0;
    while (!posted.empty()) {
        auto fn = std::move(posted.front());
        posted.erase(posted.begin());
        fn();
        ++steps;
        ASSERT_LT(steps, 1000u);
    }
    EXPECT_GT(steps, 10u);  // one slice per step, each behind the other work
    auto list = rec.list();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].mat, "ttyACM0");
    EXPECT_EQ(list[0].name, "ride");
    EXPECT_EQ(list[0].images, N);

    for (uint64_t from : {0u, 1u, 1023u, 2047u, 2998u}) {
        FrameSlice s;
        ASSERT_TRUE(rec.frames(list[0].id, from, 3, s));
        EXPECT_EQ(s.total, N);
        ASSERT_EQ(s.frames.size(), std::min<uint64_t>(3, N - from)) << from;
        for (size_t k = 0; k < s.frames.size(); ++k) {
            EXPECT_EQ(s.frames[k].index, from + k);
            EXPECT_EQ(s.frames[k].values[0], from + k) << from;
            EXPECT_EQ(s.frames[k].time_us, (from + k) * 40000) << from;
        }
    }
    FrameSlice past;
    ASSERT_TRUE(rec.frames(list[0].id, N, 3, past));
    EXPECT_TRUE(past.frames.empty());
    EXPECT_FALSE(rec.frames("nope", 0, 3, past));
}

TEST(RecorderScan, AskingForOneNotReadYetReadsItAtOnce) {
    testsupport::TempDir dir;
    write_record(dir.file("ttyACM1-20260102T030405Z.csv"), 500);
    Options opt;
    opt.record_dir = dir.path();
    Board board{10};
    Recorder rec(opt, board);
    std::vector<std::function<void()>> posted;
    rec.scan_in_background([&](std::function<void()> fn) { posted.push_back(std::move(fn)); });
    posted.front()();  // the background scan has begun on it
    RecordingInfo info;
    ASSERT_NE(rec.find("ttyACM1-20260102T030405Z", info), nullptr);
    EXPECT_EQ(info.images, 500u);
    // The background scan then finds it read and ends.
    while (!posted.empty()) {
        auto fn = std::move(posted.back());
        posted.pop_back();
        fn();
    }
    ASSERT_EQ(rec.list().size(), 1u);
    EXPECT_EQ(rec.list()[0].images, 500u);
}

}  // namespace
