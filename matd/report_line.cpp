#include "report_line.h"

#include <array>
#include <vector>

#include "pad_output.h"
// portscout's own texts, so that the lines are read as portscout writes them.
#include "../portscout/texts.h"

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

// Whether line is fmt (one of portscout's printf formats, its line feed left off) with each %s
// standing for any text and each %d for a number; the parts in order. The shortest part that
// lets the rest match is taken, so "E: %s Mattentyp ..." stops the name at the first blank.
bool match_format(std::string_view fmt, std::string_view line,
                  std::vector<std::string_view> &parts) {
    if (fmt.empty()) return line.empty();
    if (fmt.size() >= 2 && fmt[0] == '%' && (fmt[1] == 's' || fmt[1] == 'd')) {
        const bool number = fmt[1] == 'd';
        for (size_t k = number ? 1 : 0; k <= line.size(); ++k) {
            if (number) {
                char c = line[k - 1];
                if (!(c >= '0' && c <= '9') && !(k == 1 && c == '-')) return false;
            }
            parts.push_back(line.substr(0, k));
            if (match_format(fmt.substr(2), line.substr(k), parts)) return true;
            parts.pop_back();
        }
        return false;
    }
    if (line.empty() || line[0] != fmt[0]) return false;
    return match_format(fmt.substr(1), line.substr(1), parts);
}

constexpr std::string_view without_lf(std::string_view s) {
    return s.empty() || s.back() != '\n' ? s : s.substr(0, s.size() - 1);
}

// How a part's place in the format is turned into the reason.
enum class Named { DEVICE, PATH, NONE };

struct FailureText {
    std::string_view format;  // portscout's
    Named named;              // what the first part is
    const char *reason;       // plain English; %1 and %2 the parts after the first
};

// Every error line a probe writes, with what it means (docs/messages.md says the same).
constexpr FailureText FAILURES[] = {
    {without_lf(TXT_E_NO_SPEED), Named::DEVICE,
     "no speed found: at none of the five mat speeds (19200 to 230400 baud) did it send "
     "anything that looks like a mat: no mat, switched off, stopped, or silent"},
    {without_lf(TXT_E_IN_USE), Named::DEVICE,
     "in use: another program holds the line, so it was left alone"},
    {without_lf(TXT_E_OPEN), Named::PATH, "cannot be opened: %2 (errno %1)"},
    {without_lf(TXT_E_TCGETATTR), Named::DEVICE,
     "no serial line: its settings cannot be read: %2 (errno %1)"},
    {without_lf(TXT_E_TCSETATTR), Named::DEVICE, "its line settings cannot be set: %2 (errno %1)"},
    {without_lf(TXT_E_READ_RECOGNISER), Named::DEVICE,
     "reading failed while looking for the protocol: %2 (errno %1)"},
    {without_lf(TXT_E_READ_TYPE), Named::DEVICE,
     "reading failed while finding the mat type: %2 (errno %1)"},
    {without_lf(TXT_E_UNKNOWN_TYPE), Named::DEVICE,
     "unknown mat type: an ASCII device whose identification is \"%1\""},
    {without_lf(TXT_E_NO_IDENT), Named::DEVICE,
     "no identification: an ASCII device that sent none within %1 s / %2 characters"},
    {without_lf(TXT_E_FLOCK), Named::DEVICE, "the line's lock cannot be asked for: %2 (errno %1)"},
    {without_lf(TXT_E_POLL), Named::DEVICE, "waiting for its input failed: %2 (errno %1)"},
    {without_lf(TXT_E_GETFL), Named::NONE,
     "its mode cannot be read for the mat type's step: %2 (errno %1)"},
    {without_lf(TXT_E_SETFL), Named::NONE,
     "its mode cannot be changed for the mat type's step: %2 (errno %1)"},
    {without_lf(TXT_E_NOT_ACM), Named::NONE, "no ttyACM device name"},
};

// Lines longer than this are no line a probe writes; they get the general reason.
constexpr size_t MAX_FAILURE_LINE = 512;

std::string fill_reason(const FailureText &f, const std::vector<std::string_view> &parts) {
    // Named::NONE formats have their first part in %1 (an errno or a name), the others their
    // second.
    const size_t first = f.named == Named::NONE ? 0 : 1;
    std::string out;
    for (const char *c = f.reason; *c; ++c) {
        if (c[0] == '%' && (c[1] == '1' || c[1] == '2')) {
            size_t i = first + static_cast<size_t>(c[1] - '1');
            if (i < parts.size()) out += escape_text(parts[i]);
            ++c;
        } else {
            out += *c;
        }
    }
    return out;
}

}  // namespace

std::optional<ProbeFailure> parse_probe_failure(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.substr(0, 2) != "E:") return std::nullopt;
    if (line.size() <= MAX_FAILURE_LINE) {
        for (const FailureText &f : FAILURES) {
            std::vector<std::string_view> parts;
            if (!match_format(f.format, line, parts)) continue;
            ProbeFailure r;
            if (f.named != Named::NONE && !parts.empty()) {
                std::string_view n = parts[0];
                if (f.named == Named::PATH && n.substr(0, 5) == "/dev/") n.remove_prefix(5);
                if (valid_device_name(n)) r.name = n;
            }
            r.reason = fill_reason(f, parts);
            r.in_use = f.format == without_lf(TXT_E_IN_USE);
            return r;
        }
    }
    std::string_view rest = line.substr(2);
    while (!rest.empty() && rest[0] == ' ')
        rest.remove_prefix(1);
    if (rest.size() > 200) rest = rest.substr(0, 200);
    return ProbeFailure{"", "the probe failed: " + escape_text(rest), false};
}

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
