// The board's one-way notification: changes a mat makes are announced by the board alone, once
// per flush, to every observer in turn.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board.h"

namespace {

using namespace matd;

// Notes what it hears as "name:state" (or "image:name:seq", "done").
struct Log : BoardObserver {
    std::vector<std::string> heard;
    void on_image(const Mat &m, const std::shared_ptr<const Image> &img) override {
        heard.push_back("image:" + m.info().name + ":" + std::to_string(img->seq));
    }
    void on_mat_changed(const Mat &m) override {
        heard.push_back(m.info().name + ":" + phase_name(m.phase()) + ":" + m.tare_state() +
                        (m.recording_id ? ":rec" : ""));
    }
    void on_reply(const Mat &m, const Reply &r) override {
        heard.push_back("reply:" + m.info().name + ":" + std::to_string(r.seq) + ":" +
                        reply_kind_name(r.kind) + ":" + r.text);
    }
    void on_changes_done() override { heard.push_back("done"); }
};

struct BoardFixture : ::testing::Test {
    Board board{10};
    Log log;
    int wakes = 0;
    matimage::Frame frame{};
    void SetUp() override {
        board.add_observer(&log);
        board.set_wake([this] { ++wakes; });
    }
    Mat &mat(const std::string &name) { return *board.add(MatInfo{name, "T", 230400, true}); }
    std::vector<std::string> flush() {
        board.flush();
        auto h = std::move(log.heard);
        log.heard.clear();
        return h;
    }
};

TEST_F(BoardFixture, ChangesOfOneTurnMakeOneAnnouncementEach) {
    Mat &a = mat("A");
    mat("B");
    a.set_phase(Phase::FAILED, "x");
    a.set_phase(Phase::GONE, "unplugged");
    EXPECT_EQ(wakes, 1);  // one flush asked for, however many changes
    EXPECT_EQ(flush(), (std::vector<std::string>{"A:gone:off", "B:probing:off", "done"}));
    // Nothing changed: nothing said; an unchanged set_phase or set_info is no change.
    a.set_phase(Phase::GONE, "unplugged");
    mat("A");
    EXPECT_EQ(flush(), std::vector<std::string>{});
    EXPECT_EQ(wakes, 1);
    // A new type reported for a known mat is one.
    board.add(MatInfo{"A", "T2", 230400, true});
    EXPECT_EQ(wakes, 2);
    EXPECT_EQ(flush(), (std::vector<std::string>{"A:gone:off", "done"}));
}

TEST_F(BoardFixture, FirstImageAndTheEndOfATareAreAnnounced) {
    Mat &a = mat("A");
    flush();
    a.start_tare(2);
    EXPECT_EQ(flush(), (std::vector<std::string>{"A:probing:collecting", "done"}));
    // The first image makes the mat streaming; the tare takes it, and it is shown (with its
    // seq) all the same, at once and no state change of its own.
    ASSERT_NE(board.add_image(a, frame, matimage::Layout::A, 1, 1), nullptr);
    EXPECT_EQ(flush(), (std::vector<std::string>{"image:A:1", "A:streaming:collecting", "done"}));
    ASSERT_NE(board.add_image(a, frame, matimage::Layout::A, 2, 2), nullptr);
    EXPECT_EQ(flush(), (std::vector<std::string>{"image:A:2", "A:streaming:on", "done"}));
    ASSERT_NE(board.add_image(a, frame, matimage::Layout::A, 3, 3), nullptr);
    EXPECT_EQ(flush(), std::vector<std::string>{"image:A:3"});
}

TEST_F(BoardFixture, ConsoleLinesGoOutAtOnceInOneSequence) {
    Mat &a = mat("A");
    flush();
    // A status line is the mat's status and a console line of kind status.
    a.add_status("matsim 1.0");
    a.add_reply("# matsim 1.0", ReplyKind::STATUS);
    a.add_reply("OK\x07");
    EXPECT_EQ(log.heard, (std::vector<std::string>{"reply:A:1:status:# matsim 1.0",
                                                   "reply:A:2:reply:OK\\x07"}));
    log.heard.clear();
    EXPECT_EQ(flush(), (std::vector<std::string>{"A:probing:off", "done"}));  // the new status
    // The same status again is a console line, and no change.
    a.add_status("matsim 1.0");
    a.add_reply("# matsim 1.0", ReplyKind::STATUS);
    EXPECT_EQ(flush(), (std::vector<std::string>{"reply:A:3:status:# matsim 1.0"}));
    auto lines = a.replies_after(1);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].kind, ReplyKind::REPLY);
    EXPECT_EQ(lines[1].kind, ReplyKind::STATUS);
}

// Stops the recording of a mat that is gone, as the recorder does.
struct Stopper : BoardObserver {
    Board *board = nullptr;
    void on_image(const Mat &, const std::shared_ptr<const Image> &) override {}
    void on_mat_changed(const Mat &cm) override {
        Mat *m = board->find(cm.info().name);
        if (m->phase() == Phase::GONE && m->recording_id) {
            m->recording_id.reset();
            m->touch();
        }
    }
};

TEST(Board, AChangeMadeWhileAnnouncingReachesLaterObserversInTheSameAnnouncement) {
    Board board{10};
    Stopper stopper;
    stopper.board = &board;
    Log log;
    board.add_observer(&stopper);
    board.add_observer(&log);
    Mat &a = *board.add(MatInfo{"A", "T", 230400, true});
    a.recording_id = "A-1";
    a.touch();
    board.flush();
    EXPECT_EQ(log.heard, (std::vector<std::string>{"A:probing:off:rec", "done"}));
    log.heard.clear();
    // An unplug of a recording mat: one announcement, already without the recording.
    a.set_phase(Phase::GONE, "unplugged");
    board.flush();
    EXPECT_EQ(log.heard, (std::vector<std::string>{"A:gone:off", "done"}));
    log.heard.clear();
    EXPECT_TRUE(board.changes_waiting());  // the stopper's touch, already announced
    board.flush();
    EXPECT_EQ(log.heard, std::vector<std::string>{});
}

}  // namespace
