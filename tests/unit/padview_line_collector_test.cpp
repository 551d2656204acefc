// The bounded line reader behind the reader's messages and the --commands file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "line_collector.h"

namespace {

std::vector<std::string> lines_of(const std::string &bytes, size_t max) {
    padview::LineCollector c(max);
    std::vector<std::string> out;
    for (char b : bytes)
        if (c.feed(b)) out.push_back(c.line());
    return out;
}

TEST(PadviewLineCollector, WholeLinesCutAtTheLimitWithoutTheirLineEnds) {
    struct Case {
        const char *bytes;
        size_t max;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"ab\r\ncd\n", 8, {"ab", "cd"}},        // CR LF and LF
        {"a\rb\n\n", 8, {"a\rb", ""}},          // a CR inside stays; an empty line is a line
        {"abcdefgh\nxy\n", 4, {"abcd", "xy"}},  // the rest of a long line dropped
        {"abcd\r\n", 4, {"abcd"}},              // the CR beyond the limit is not kept either
        {"no line feed yet", 64, {}},           // nothing until the line ends
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(lines_of(c.bytes, c.max), c.lines);
    }
}

}  // namespace
