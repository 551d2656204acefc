// The recordings of earlier runs: where their images begin, kept in bounded memory, and their
// files read in slices off the event loop's turn. The database's index in step with the
// recorder: recordings ending, earlier ones imported once, deleted ones moved aside.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "files.h"
#include "frame_index.h"
#include "recorder.h"
#include "recording_index.h"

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

// A recorder over a temporary record folder, telling a store's index of its recordings.
struct IndexFixture : ::testing::Test {
    testsupport::TempDir dir, state;
    Options opt;
    Board board{10};
    FittingStore store;
    std::unique_ptr<RecordingIndex> index;
    void SetUp() override {
        opt.record_dir = dir.path();
        std::string error;
        ASSERT_TRUE(store.open(state.file("matd.db"), error)) << error;
        index = std::make_unique<RecordingIndex>(store, dir.path());
    }
    std::vector<std::function<void()>> posted;
    // A recorder whose background scan has read every earlier file.
    std::unique_ptr<Recorder> recorder() {
        auto rec = std::make_unique<Recorder>(opt, board);
        rec->set_listener(index.get());
        rec->scan_in_background([this](std::function<void()> fn) { posted.push_back(fn); });
        while (!posted.empty()) {
            auto fn = std::move(posted.front());
            posted.erase(posted.begin());
            fn();
        }
        return rec;
    }
    Mat *streaming(const std::string &name) {
        Mat *m = board.add(MatInfo{name, "MT", 230400, true});
        m->set_phase(Phase::STREAMING);
        return m;
    }
    // n images 100 ms apart from wall time t0 (microseconds).
    void images(Mat &m, uint64_t t0, int n) {
        matimage::Frame f{};
        f[5] = 300;
        for (int i = 0; i < n; ++i)
            board.add_image(m, f, matimage::Layout::A, t0 + i * 100000u, t0 + i * 100000u);
    }
};

TEST_F(IndexFixture, AnEndedRecordingIsIndexedWithItsOpenSegmentClosedAtItsEnd) {
    auto rec = recorder();
    Mat *m = streaming("ttyACM0");
    EXPECT_FALSE(rec->running(*m));
    RecordingResult r = rec->start_recording(*m, "ride", "A");
    ASSERT_EQ(r.error, RecordingError::NONE) << r.text;
    const std::string id = r.info.id;
    ASSERT_TRUE(rec->running(*m));
    EXPECT_EQ(rec->running(*m)->at_s, 0);
    const uint64_t t0 = 1'700'000'000'000'000;
    images(*m, t0, 11);
    std::optional<RunningRecording> run = rec->running(*m);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->id, id);
    EXPECT_DOUBLE_EQ(run->at_s, 1.0);  // the latest image's time from the first
    std::optional<Segment> closed, open;
    ASSERT_TRUE(store.mark(id, run->at_s, "walk", closed, open).ok());
    IndexedRecording got;
    EXPECT_EQ(store.indexed(id, got).kind, StoreResult::Kind::NOT_FOUND);  // not while written
    EXPECT_EQ(rec->remove(id).error, RecordingError::BEING_WRITTEN);
    images(*m, t0 + 1'100'000, 10);
    ASSERT_EQ(rec->stop_recording(*m).error, RecordingError::NONE);
    EXPECT_FALSE(rec->running(*m));

    ASSERT_TRUE(store.indexed(id, got).ok());
    EXPECT_EQ(got.file, id + ".csv");
    EXPECT_EQ(got.mat, "ttyACM0");
    EXPECT_EQ(got.name, "ride");
    EXPECT_EQ(got.images, 21u);
    EXPECT_DOUBLE_EQ(got.duration_s, 2.0);
    EXPECT_EQ(got.unit, "raw");
    EXPECT_FALSE(got.end.empty());
    EXPECT_EQ(got.size_bytes, testsupport::read_file(dir.file(id + ".csv")).size());
    std::vector<Segment> segs;
    ASSERT_TRUE(store.segments_of(id, segs).ok());
    ASSERT_EQ(segs.size(), 1u);
    EXPECT_EQ(segs[0].from_s, 1.0);
    EXPECT_EQ(segs[0].to_s, 2.0);
}

TEST_F(IndexFixture, EarlierFilesAreImportedOnceAndADeletedOneIsMovedAsideWithItsRecords) {
    const std::string a = "ttyACM0-20260102T030405Z", b = "ttyACM1-20260102T040405Z";
    write_record(dir.file(a + ".csv"), 50);
    write_record(dir.file(b + ".csv"), 20);
    auto rec = recorder();
    EXPECT_EQ(index->imported(), 2u);
    IndexedRecording got;
    ASSERT_TRUE(store.indexed(a, got).ok());
    EXPECT_EQ(got.images, 50u);
    EXPECT_EQ(got.name, "ride");
    rec.reset();
    index = std::make_unique<RecordingIndex>(store, dir.path());
    rec = recorder();  // the next start finds them indexed
    EXPECT_EQ(index->imported(), 0u);

    int64_t rider = 0, saddle = 0, fitting = 0;
    ASSERT_TRUE(store.create(Entity::RIDER, {0, {{"name", "Lisa"}}, {}}, rider).ok());
    ASSERT_TRUE(store.create(Entity::SADDLE, {0, {{"make", "A"}}, {}}, saddle).ok());
    ASSERT_TRUE(store
                    .create(Entity::FITTING, {0, {{"date", "2026-12-19"}, {"rider_id", rider}}, {}},
                            fitting)
                    .ok());
    for (const std::string &id : {a, b}) {
        ASSERT_TRUE(store.link_recording({id, fitting, saddle}).ok());
        Segment s{0, id, "walk", 0, 1.0};
        ASSERT_TRUE(store.add_segment(s, 2).ok());
    }
    // A file of that name deleted before is never overwritten: the next free name is taken.
    ASSERT_EQ(mkdir(dir.file("deleted").c_str(), 0755), 0);
    ASSERT_TRUE(testsupport::write_file(dir.file("deleted/" + a + ".csv"), "older\n"));
    const std::string content = testsupport::read_file(dir.file(a + ".csv"));
    RecordingResult r = rec->remove(a);
    ASSERT_EQ(r.error, RecordingError::NONE) << r.text;
    EXPECT_EQ(r.text, "deleted/" + a + "-2.csv");
    EXPECT_FALSE(testsupport::file_exists(dir.file(a + ".csv")));
    EXPECT_EQ(testsupport::read_file(dir.file("deleted/" + a + "-2.csv")), content);
    EXPECT_EQ(testsupport::read_file(dir.file("deleted/" + a + ".csv")), "older\n");
    RecordingInfo info;
    EXPECT_EQ(rec->find(a, info), nullptr);
    EXPECT_EQ(rec->remove(a).error, RecordingError::NOT_FOUND);
    RecordingLink l;
    EXPECT_EQ(store.recording_link(a, l).kind, StoreResult::Kind::NOT_FOUND);
    EXPECT_EQ(store.indexed(a, got).kind, StoreResult::Kind::NOT_FOUND);
    std::vector<Segment> segs;
    ASSERT_TRUE(store.segments_of(a, segs).ok());
    EXPECT_TRUE(segs.empty());
    ASSERT_TRUE(store.recording_link(b, l).ok());

    // The keep limit's deletions take the links too: with no room, starting a recording
    // deletes the other one.
    opt.record_keep_mb = 0;
    auto tight = recorder();
    Mat *m = streaming("ttyACM2");
    ASSERT_EQ(tight->start_recording(*m, "", "").error, RecordingError::NONE);
    EXPECT_TRUE(tight->file(b).empty());
    EXPECT_EQ(store.recording_link(b, l).kind, StoreResult::Kind::NOT_FOUND);
    EXPECT_EQ(store.indexed(b, got).kind, StoreResult::Kind::NOT_FOUND);
    ASSERT_TRUE(store.segments_of(b, segs).ok());
    EXPECT_TRUE(segs.empty());
}

}  // namespace
