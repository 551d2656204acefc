// portscout's report lines, as matd reads them from portscout's standard output.
#ifndef MATD_REPORT_LINE_H
#define MATD_REPORT_LINE_H

#include <optional>
#include <string>
#include <string_view>

namespace matd {

enum class ReportKind {
    PLUGGED,    // "+ ttyACM0 MT_SAT_1 B230400 B"
    UNPLUGGED,  // "- ttyACM0"
    INFO,       // "I: ..."
    ERROR,      // "E: ..."
    UNKNOWN,    // anything else, including a malformed "+" or "-" line
};

struct Report {
    ReportKind kind = ReportKind::UNKNOWN;
    std::string name;    // device name under /dev
    std::string type;    // mat type, e.g. MT_SAT_1
    long speed = 0;      // line speed in baud, e.g. 230400
    bool binary = true;  // protocol: binary (B) or ASCII (A)
};

// One line without its line feed.
Report parse_report_line(std::string_view line);

// What an "E:" line of a probe says, in plain English: the device it names (empty when the
// line names none matd accepts) and why the device is no mat matd can read. Any other line:
// nullopt. Control bytes from the line are escaped.
struct ProbeFailure {
    std::string name;
    std::string reason;
    bool in_use = false;  // another program holds the line: the probe left it alone
};
std::optional<ProbeFailure> parse_probe_failure(std::string_view line);

// A device name matd accepts: "ttyACM" followed by at most 4 digits. The name goes into URLs, log
// lines and padstream's command line, so nothing else is let through.
bool valid_device_name(std::string_view name);

}  // namespace matd

#endif
