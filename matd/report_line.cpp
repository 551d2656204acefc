#include "report_line.h"

#include <array>
#include <vector>

namespace matd {

namespace {

// The line speeds padstream's -B takes.
constexpr std::array<long, 5> SPEEDS = {19200, 38400, 57600, 115200, 230400};

std::vector<std::string_view> split_blanks(std::string_view s) {
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i < s.size() && parts.size() <= 8) {
        while (i < s.size() && s[i] == ' ')
            ++i;
        size_t j = i;
        while (j < s.size() && s[j] != ' ')
            ++j;
        if (j > i) parts.push_back(s.substr(i, j - i));
        i = j;
    }
    return parts;
}

bool valid_type(std::string_view t) {
    if (t.empty() || t.size() > 32) return false;
    for (char c : t) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

long parse_speed(std::string_view s) {
    if (s.size() < 2 || s[0] != 'B' || s.size() > 7) return 0;
    long v = 0;
    for (char c : s.substr(1)) {
        if (c < '0' || c > '9') return 0;
        v = v * 10 + (c - '0');
    }
    for (long sp : SPEEDS)
        if (sp == v) return v;
    return 0;
}

}  // namespace

bool valid_device_name(std::string_view name) {
    constexpr std::string_view PREFIX = "ttyACM";
    if (name.substr(0, PREFIX.size()) != PREFIX) return false;
    std::string_view digits = name.substr(PREFIX.size());
    if (digits.size() > 4) return false;
    for (char c : digits)
        if (c < '0' || c > '9') return false;
    return true;
}

Report parse_report_line(std::string_view line) {
    Report r;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.substr(0, 2) == "I:") {
        r.kind = ReportKind::INFO;
        return r;
    }
    if (line.substr(0, 2) == "E:") {
        r.kind = ReportKind::ERROR;
        return r;
    }
    auto parts = split_blanks(line);
    if (parts.size() == 2 && parts[0] == "-" && valid_device_name(parts[1])) {
        r.kind = ReportKind::UNPLUGGED;
        r.name = parts[1];
        return r;
    }
    if (parts.size() == 5 && parts[0] == "+" && valid_device_name(parts[1]) &&
        valid_type(parts[2]) && (parts[4] == "B" || parts[4] == "A")) {
        long speed = parse_speed(parts[3]);
        if (speed == 0) return r;
        r.kind = ReportKind::PLUGGED;
        r.name = parts[1];
        r.type = parts[2];
        r.speed = speed;
        r.binary = parts[4] == "B";
    }
    return r;
}

}  // namespace matd
