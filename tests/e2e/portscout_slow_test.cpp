// portscout's slow cases: mats at the lowest speed, and a device that never sends anything.
// Each wrong candidate speed costs seconds, so these run only with the slow label.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "portscout_harness.h"
#include "private_dev.h"
#include "process.h"

namespace {

struct SlowCase {
    const char *label;
    std::vector<std::string> args;
    std::string line;
};

void PrintTo(const SlowCase &c, std::ostream *os) {
    *os << c.label;
}

class PortscoutSlowMat : public testing::TestWithParam<SlowCase> {};

TEST_P(PortscoutSlowMat, ReportLine) {
    PRIVATE_DEV_OR_SKIP(dev);
    pstest::Mat mat("ttyACM0", GetParam().args);
    auto p = pstest::run_list();
    EXPECT_EQ(p->out(), pstest::list_output({GetParam().line}));
}

INSTANTIATE_TEST_SUITE_P(
    Mats, PortscoutSlowMat,
    testing::Values(
        SlowCase{"ascii_STD_19200",
                 {"--protocol", "ascii", "--ident", "", "--baud", "19200"},
                 "+ ttyACM0 MT_STD B19200 A\n"},
        SlowCase{"ascii_SAT_19200",
                 {"--protocol", "ascii", "--ident", "S", "--baud", "19200"},
                 "+ ttyACM0 MT_SAT B19200 A\n"},
        SlowCase{"ascii_SAT_1_19200",
                 {"--protocol", "ascii", "--ident", "S-1", "--baud", "19200"},
                 "+ ttyACM0 MT_SAT_1 B19200 A\n"},
        SlowCase{"silent", {"--silent"}, "E: ttyACM0: Keine passende Geschwindigkeit gefunden.\n"}),
    [](const testing::TestParamInfo<SlowCase> &i) { return std::string(i.param.label); });

// Two mats of different kinds side by side: each is reported at its own speed, in directory order.
TEST(PortscoutSlowList, BinaryAndAsciiMatAtTheirOwnSpeeds) {
    PRIVATE_DEV_OR_SKIP(dev);
    pstest::Mat binary("ttyACM0", {"--kind", "B", "--baud", "230400"});
    pstest::Mat ascii("ttyACM1", {"--protocol", "ascii", "--ident", "S-1", "--baud", "19200"});
    std::vector<std::string> lines;
    for (const auto &name : pstest::acm_entries(dev)) {
        lines.push_back(name == "ttyACM0" ? "+ ttyACM0 MT_STD B230400 B\n"
                                          : "+ ttyACM1 MT_SAT_1 B19200 A\n");
    }
    ASSERT_EQ(lines.size(), 2u);
    auto p = pstest::run_list();
    EXPECT_EQ(p->out(), pstest::list_output(lines));
}

// An ASCII mat on a line left at VMIN 0: the recogniser waits for its bytes instead of spending
// its attempts on empty reads.
TEST(PortscoutSlowList, AsciiMatOnALineWithVminZero) {
    PRIVATE_DEV_OR_SKIP(dev);
    pstest::Mat mat("ttyACM0", {"--protocol", "ascii", "--ident", "S", "--baud", "19200"});
    pstest::leave_vmin_zero("ttyACM0");
    auto p = pstest::run_list();
    EXPECT_EQ(p->out(), pstest::list_output({"+ ttyACM0 MT_SAT B19200 A\n"}));
}

// A mat plugged while the first scan is still probing another (an ASCII mat at 19200 takes
// about 14 s) is reported once, after the scan.
TEST(PortscoutSlowWatch, MatPluggedDuringTheFirstScanIsReportedOnce) {
    PRIVATE_DEV_OR_SKIP(dev);
    pstest::Mat slow("ttyACM0", {"--protocol", "ascii", "--ident", "S-1", "--baud", "19200"});
    testsupport::Process ps({testsupport::bin("portscout"), "-v"});
    ASSERT_TRUE(ps.wait_err_contains("Pruefe ttyACM0\n", 20)) << ps.err();
    pstest::Mat plugged("ttyACM1", {"--kind", "A", "--baud", "230400"});
    ps.pump(0.1);
    ASSERT_EQ(ps.out().find("Treiber bereits geladen"), std::string::npos)
        << "the scan ended before the plug: " << ps.out();
    ASSERT_TRUE(ps.wait_out_contains("+ ttyACM1 ", pstest::PROBE_TIMEOUT_S)) << ps.out();
    // A removal after it: once its line is out, every earlier event has been handled.
    ASSERT_TRUE(dev.remove("ttyACM1"));
    ASSERT_TRUE(ps.wait_out_contains("- ttyACM1\n", 20)) << ps.out();
    EXPECT_EQ(ps.out(),
              "I: Pruefe bereits geladene Treiber.\n+ ttyACM0 MT_SAT_1 B19200 A\n"
              "I: 1 Treiber bereits geladen und geprueft.\n+ ttyACM1 MT_SAT_1 B230400 B\n"
              "- ttyACM1\n");
}

}  // namespace
