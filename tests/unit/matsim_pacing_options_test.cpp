// matsim's pacing credit and its command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options.h"
#include "pacing.h"

namespace {

TEST(PacingCredit, GrowsWithTimeUpToTenMillisecondsWorth) {
    matsim::PacingCredit c(23040.0);  // 230400 baud
    c.restart(100.0);
    EXPECT_EQ(c.allowance(), 0u);
    c.advance(100.001);  // 1 ms: 23.04 bytes
    EXPECT_EQ(c.allowance(), 23u);
    c.spend(20);
    EXPECT_EQ(c.allowance(), 3u);
    c.advance(105.0);  // a long pause gives no burst: 10 ms worth at most
    EXPECT_EQ(c.allowance(), 230u);
    c.restart(106.0);
    EXPECT_EQ(c.allowance(), 0u);
}

TEST(PacingCredit, SlowLinesStillGetWholeBytesAndTimeNeverRunsBack) {
    matsim::PacingCredit c(1920.0);  // 19200 baud: 19.2 bytes per 10 ms
    EXPECT_DOUBLE_EQ(c.cap(), 19.2);
    matsim::PacingCredit tiny(100.0);  // the cap never drops below 16 bytes
    EXPECT_DOUBLE_EQ(tiny.cap(), 16.0);
    c.restart(1.0);
    c.advance(1.0004);  // 0.77 bytes: nothing yet
    EXPECT_EQ(c.allowance(), 0u);
    c.advance(1.0006);  // 1.15 bytes
    EXPECT_EQ(c.allowance(), 1u);
    c.advance(0.5);  // an earlier time earns nothing and takes nothing
    EXPECT_EQ(c.allowance(), 1u);
    c.spend(5);  // more than the credit (unpaced bytes) leaves none, not a debt
    c.advance(1.0007);
    EXPECT_EQ(c.allowance(), 0u);
}

struct ParseResult {
    bool ok;
    matsim::Options opt;
    std::string error;
};

ParseResult parse(std::vector<const char *> args) {
    args.insert(args.begin(), "matsim");
    ParseResult r;
    r.ok = matsim::parse_options(static_cast<int>(args.size()), args.data(), r.opt, r.error);
    return r;
}

TEST(MatsimOptions, HonestMessagesForBadCommandLines) {
    const struct {
        std::vector<const char *> args;
        const char *error;
    } cases[] = {
        {{"--bogus"}, "unknown option --bogus"},
        {{"--bogus=3"}, "unknown option --bogus"},
        {{"-x"}, "unknown option -x"},
        {{"--fast=1"}, "option --fast takes no value"},
        {{"--kind"}, "option --kind needs a value"},
        {{"--kind", "C"}, "bad value 'C' for --kind: A or B"},
        {{"--baud=9600"}, "bad value '9600' for --baud: 19200, 38400, 57600, 115200 or 230400"},
        {{"--record="}, "bad value '' for --record: a file name"},
        {{"--device", ""}, "bad value '' for --device: a file name"},
        {{"ttyGS0"}, "unexpected argument 'ttyGS0'"},
        {{"--corrupt", "0.6", "--drop", "0.5"}, "--corrupt and --drop together exceed 1"},
        {{"--device", "/dev/ttyGS0", "--unplug-after", "1"},
         "--unplug-after needs matsim's own line: a program cannot pull a port's cable"},
    };
    for (const auto &c : cases) {
        const ParseResult r = parse(c.args);
        EXPECT_FALSE(r.ok) << c.args[0];
        EXPECT_EQ(r.error, c.error) << c.args[0];
    }
}

TEST(MatsimOptions, ValuesInBothFormsAndAFreshScanEachCall) {
    ParseResult r = parse({"--kind=B", "--baud", "230400", "--device", "/dev/ttyGS0", "--fast",
                           "--silent-after=2.5", "--silent-for", "20", "-h", "--version"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.opt.mat.kind, 'B');
    EXPECT_EQ(r.opt.baud, 230400);
    EXPECT_EQ(r.opt.device, "/dev/ttyGS0");
    EXPECT_TRUE(r.opt.mat.fast);
    EXPECT_DOUBLE_EQ(r.opt.silent_after, 2.5);
    EXPECT_DOUBLE_EQ(r.opt.silent_for, 20.0);
    EXPECT_TRUE(r.opt.help);
    EXPECT_TRUE(r.opt.version);
    // A second parse starts from the beginning, not where the first one stopped.
    r = parse({"--count", "7"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.opt.mat.has_count);
    EXPECT_EQ(r.opt.mat.count, 7u);
    EXPECT_TRUE(r.opt.device.empty());
}

}  // namespace
