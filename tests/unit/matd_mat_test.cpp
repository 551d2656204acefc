// A mat's state as matd keeps it: the tare in effect and its kept file, the stalled phase, the
// reply lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mat.h"
#include "tare_file.h"

namespace {

using namespace matd;
using matimage::Frame;
using matimage::Layout;

Frame filled(uint16_t v) {
    Frame f{};
    f.fill(v);
    return f;
}

TEST(MatTare, ANewTareReplacesTheOldOnlyWhenCompleteAndOnlyZeroClears) {
    Mat m(MatInfo{"ttyACM0", "MT_SAT_1", 230400, true}, 10);
    m.start_tare(1);
    m.add_image(filled(40), Layout::A, 1000, 100);
    ASSERT_STREQ(m.tare_state(), "on");
    uint64_t v = m.tare_version();
    // A second tare over 2 images: while it collects, the first one still applies; the image
    // that completes it is the first shown with the new one.
    m.start_tare(2);
    EXPECT_STREQ(m.tare_state(), "collecting");
    EXPECT_EQ(m.tare_frames(), 2u);
    EXPECT_EQ(m.add_image(filled(60), Layout::A, 2000, 200)->values[0], 20);
    EXPECT_EQ(m.tare_version(), v);
    EXPECT_EQ(m.add_image(filled(60), Layout::A, 3000, 300)->values[0], 0);
    EXPECT_STREQ(m.tare_state(), "on");
    EXPECT_GT(m.tare_version(), v);
    EXPECT_EQ(m.tare()->frames, 2u);
    EXPECT_EQ(m.tare()->taken_us, 300u);
    EXPECT_EQ(m.add_image(filled(70), Layout::A, 4000, 400)->values[0], 10);
    // Cleared: raw values again.
    v = m.tare_version();
    m.start_tare(0);
    EXPECT_STREQ(m.tare_state(), "off");
    EXPECT_EQ(m.tare(), nullptr);
    EXPECT_GT(m.tare_version(), v);
    EXPECT_EQ(m.add_image(filled(70), Layout::A, 5000, 500)->values[0], 70);
    // A kept baseline applies from the next image on, a cell never below zero.
    TareBaseline kept{filled(30), 25, 7};
    kept.baseline[5] = 90;
    m.restore_tare(kept);
    EXPECT_STREQ(m.tare_state(), "on");
    EXPECT_EQ(m.tare_frames(), 25u);
    auto img = m.add_image(filled(70), Layout::A, 6000, 600);
    EXPECT_EQ(img->values[0], 40);
    EXPECT_EQ(img->values[5], 0);
    EXPECT_EQ(img->seq, 6u);
    EXPECT_EQ(m.images(), 6u);
}

TEST(MatTare, KeptFileReadsBackAndABrokenOneIsRefused) {
    TareBaseline t{filled(3), 25, 1766160000123456};
    t.baseline[0] = 0;
    t.baseline[447] = 65535;
    std::string text = tare_file_text(t);
    auto back = parse_tare_file(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->baseline, t.baseline);
    EXPECT_EQ(back->frames, 25u);
    EXPECT_EQ(back->taken_us, t.taken_us);

    auto replace = [&](const std::string &from, const std::string &to) {
        std::string s = text;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    const std::string broken[] = {
        "",
        text.substr(0, text.size() - 1),    // last line cut
        text.substr(0, text.size() - 100),  // baseline cut short
        replace("#matd-tare=1\n", ""),      // no magic line
        replace("frames=25", "frames=0"),   // a tare over no image
        replace("frames=25", "frames=x"),
        replace("taken_us=", "taken_us=-"),
        replace(",65535", ",65536"),           // past a raw value
        replace(",65535", ",65535,1"),         // 449 values
        replace(",65535", ",65535,"),          // a trailing comma
        replace("baseline=0,", "baseline=,"),  // an empty field
    };
    for (const auto &b : broken)
        EXPECT_FALSE(parse_tare_file(b)) << b.substr(0, 60);
}

TEST(MatPhase, StalledAfterThreeSecondsWithoutImagesAndStreamingWithTheNext) {
    Mat m(MatInfo{"ttyACM0", "MT_SAT_1", 230400, true}, 10);
    EXPECT_FALSE(m.check_stalled(10 * Mat::STALL_US));  // probing: never an image
    m.add_image(filled(0), Layout::A, 1000000, 1);
    EXPECT_FALSE(m.check_stalled(1000000 + Mat::STALL_US - 1));
    EXPECT_EQ(m.phase(), Phase::STREAMING);
    uint64_t g = m.generation();
    EXPECT_TRUE(m.check_stalled(1000000 + Mat::STALL_US));
    EXPECT_EQ(m.phase(), Phase::STALLED);
    EXPECT_STREQ(phase_name(m.phase()), "stalled");
    EXPECT_GT(m.generation(), g);
    EXPECT_FALSE(m.check_stalled(1000000 + 2 * Mat::STALL_US));  // said once
    m.add_image(filled(0), Layout::A, 9000000, 2);
    EXPECT_EQ(m.phase(), Phase::STREAMING);
    EXPECT_FALSE(m.reason());
    m.set_phase(Phase::GONE, "unplugged");
    EXPECT_FALSE(m.check_stalled(100000000));
    EXPECT_EQ(m.phase(), Phase::GONE);
}

TEST(MatReplies, CarriageReturnsEndLinesAndStatusLinesKeepTheirKind) {
    Mat m(MatInfo{"ttyACM0", "MT_SAT_1", 230400, true}, 10);
    m.add_reply("stop OK\r");
    m.add_reply("echo\rversion matsim 1.0 OK\r\r");
    m.add_reply("\r");
    m.add_reply("bell\x07 \x1b[2J");
    m.add_reply("# Bild 7 OK", ReplyKind::STATUS);
    std::vector<std::string> texts;
    for (const auto &r : m.replies_after(0))
        texts.push_back(r.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"stop OK", "echo", "version matsim 1.0 OK",
                                               "bell\\x07 \\x1b[2J", "# Bild 7 OK"}));
    auto all = m.replies_after(0);
    EXPECT_EQ(all.back().kind, ReplyKind::STATUS);
    EXPECT_EQ(all.front().kind, ReplyKind::REPLY);
    EXPECT_EQ(all.back().seq, 5u);
}

}  // namespace
