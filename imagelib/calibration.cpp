/*
 * Turns a text of statements or a list of points into a checked piecewise-linear curve from raw
 * values to kPa, and evaluates it in both directions. Text goes from read through parse, which
 * names the line at fault, into set, which checks everything again and stores points and pitch
 * last, so a refused input leaves the earlier curve in place. The evaluation relies on what set
 * enforces, raw strictly rising and kPa never falling, for its binary searches and divisions. With
 * no points stored, values pass through unchanged.
 */
#include "calibration.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "parse_number.h"

namespace matimage {

namespace {

constexpr double MAX_RAW = 65535;
constexpr double MAX_KPA = 100000;
constexpr double MAX_PITCH_MM = 1000;

// The shortest form of a double takes at most 24 characters, so the buffer cannot run out and
// res.ec is not looked at. to_chars ignores the locale, so the decimal sign stays a point.
void put_number(std::string &out, double v) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v);  // shortest text that reads back exactly
    out.append(buf, res.ptr);
}

// The views point into the caller's text, which must outlive them. A run of blanks counts as one
// separator.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> f;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        // After trailing blanks start equals i, and no empty field is added.
        if (i > start) f.push_back(line.substr(start, i - start));
    }
    return f;
}

}  // namespace

bool Calibration::set(std::vector<CurvePoint> points, double pitch_row_mm, double pitch_col_mm,
                      std::string &err) {
    if (points.size() < 2) {
        err = "the curve needs at least 2 points";
        return false;
    }
    if (points.size() > MAX_POINTS) {
        err = "the curve has more than " + std::to_string(MAX_POINTS) + " points";
        return false;
    }
    for (size_t i = 0; i < points.size(); ++i) {
        const CurvePoint &p = points[i];
        // Written as a negated range test because comparisons with NaN are false, so NaN is
        // refused too.
        if (!(p.raw >= 0 && p.raw <= MAX_RAW) || !(p.kpa >= 0 && p.kpa <= MAX_KPA)) {
            err = "point " + std::to_string(i + 1) + " lies outside raw 0..65535, kPa 0..100000";
            return false;
        }
        // A strict rise keeps the divisor b.raw - a.raw in kpa() above 0.
        if (i > 0 && !(p.raw > points[i - 1].raw)) {
            err = "point " + std::to_string(i + 1) + ": raw values must rise from point to point";
            return false;
        }
        if (i > 0 && p.kpa < points[i - 1].kpa) {
            err = "point " + std::to_string(i + 1) + ": the pressure falls";
            return false;
        }
    }
    for (double p : {pitch_row_mm, pitch_col_mm}) {
        if (!(p > 0 && p <= MAX_PITCH_MM)) {
            err = "the pitch must be above 0 and at most 1000 mm";
            return false;
        }
    }
    points_ = std::move(points);
    pitch_row_mm_ = pitch_row_mm;
    pitch_col_mm_ = pitch_col_mm;
    return true;
}

bool Calibration::parse(std::string_view text, std::string &err) {
    std::vector<CurvePoint> points;
    double pitch_row = 0, pitch_col = 0;
    bool have_format = false, have_unit = false, have_pitch = false;
    size_t line_no = 0, pos = 0;
    // Captures line_no by reference, so the message carries the line being read at the time of the
    // call.
    auto fail = [&](const std::string &what) {
        err = "line " + std::to_string(line_no) + ": " + what;
        return false;
    };
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        ++line_no;
        // Measured before the comment is cut, so a long comment counts too.
        if (line.size() > MAX_LINE) return fail("line longer than 1024 bytes");
        if (size_t hash = line.find('#'); hash != std::string_view::npos)
            line = line.substr(0, hash);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Comments are already gone, so they may hold any byte. Without the cast, bytes from 0x80
        // up would be negative where char is signed, and be refused as control bytes.
        for (char c : line)
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t') return fail("control byte");
        std::vector<std::string_view> f = fields(line);
        if (f.empty()) continue;
        if (!have_format) {
            if (f.size() != 2 || f[0] != "mat-calibration")
                return fail(
                    "not a calibration file (the first statement must be "
                    "'mat-calibration 1')");
            if (f[1] != "1") return fail("format version " + std::string(f[1]) + " is unknown");
            have_format = true;
        } else if (f[0] == "unit") {
            if (f.size() != 2 || f[1] != "kPa") return fail("the unit must be kPa");
            have_unit = true;
        } else if (f[0] == "pitch_mm") {
            if (have_pitch) return fail("pitch_mm given twice");
            if (f.size() < 2 || f.size() > 3 || !mat::parse_number(f[1], pitch_row))
                return fail("pitch_mm wants one or two numbers of mm");
            // One number serves both directions: "pitch_mm 12.5" gives 12.5 by 12.5, while
            // "pitch_mm 12.5 10" replaces the second with 10.
            pitch_col = pitch_row;
            if (f.size() == 3 && !mat::parse_number(f[2], pitch_col))
                return fail("pitch_mm wants one or two numbers of mm");
            if (!(pitch_row > 0 && pitch_row <= MAX_PITCH_MM) ||
                !(pitch_col > 0 && pitch_col <= MAX_PITCH_MM))
                return fail("the pitch must be above 0 and at most 1000 mm");
            have_pitch = true;
        } else if (f[0] == "point") {
            CurvePoint p;
            if (f.size() != 3 || !mat::parse_number(f[1], p.raw) || !mat::parse_number(f[2], p.kpa))
                return fail("point wants two numbers: RAW KPA");
            // set makes these point checks as well; making them here lets the message name the
            // line.
            if (points.size() >= MAX_POINTS) return fail("more than 4096 points");
            if (!(p.raw >= 0 && p.raw <= MAX_RAW) || !(p.kpa >= 0 && p.kpa <= MAX_KPA))
                return fail("point outside raw 0..65535, kPa 0..100000");
            if (!points.empty() && !(p.raw > points.back().raw))
                return fail("raw values must rise from point to point");
            if (!points.empty() && p.kpa < points.back().kpa) return fail("the pressure falls");
            points.push_back(p);
        } else {
            return fail("unknown statement '" + std::string(f[0].substr(0, 40)) + "'");
        }
    }
    ++line_no;
    if (!have_format) return fail("empty file: not a calibration file");
    if (!have_unit) return fail("no 'unit kPa'");
    if (!have_pitch) return fail("no 'pitch_mm'");
    if (points.size() < 2) return fail("the curve needs at least 2 points");
    err.clear();
    return set(std::move(points), pitch_row, pitch_col, err);
}

bool Calibration::read(FILE *in, std::string &err) {
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, in)) > 0) {
        // Tested before appending, so text never grows past MAX_TEXT; exactly that many bytes
        // still pass.
        if (text.size() + n > MAX_TEXT) {
            err = "longer than 1 MiB: not a calibration file";
            return false;
        }
        text.append(buf, n);
    }
    // fread returns 0 at the end of the file and on an error alike; without this test a file cut
    // short could parse as a shorter curve.
    if (ferror(in)) {
        err = "read error";
        return false;
    }
    return parse(text, err);
}

std::string Calibration::to_text(std::string_view comment) const {
    std::string out;
    if (!comment.empty()) {
        out += "# ";
        // A line feed in the comment would end the "# " line and leave the rest to be parsed as a
        // statement.
        for (char c : comment)
            out += c == '\n' ? ' ' : c;
        out += '\n';
    }
    out += "mat-calibration 1\nunit kPa\npitch_mm ";
    put_number(out, pitch_row_mm_);
    out += ' ';
    put_number(out, pitch_col_mm_);
    out += "\n# raw kPa\n";
    for (const CurvePoint &p : points_) {
        out += "point ";
        put_number(out, p.raw);
        out += ' ';
        put_number(out, p.kpa);
        out += '\n';
    }
    return out;
}

double Calibration::kpa(double raw) const {
    if (points_.empty()) return raw;
    if (!(raw > points_.front().raw)) return points_.front().kpa;  // NaN too
    if (raw >= points_.back().raw) return points_.back().kpa;
    // raw now lies strictly between the first and last point, so hi is neither begin nor end and
    // hi - 1 exists. With points (800, 3) and (2200, 12), raw 1500 gives 3 + 700 * 9 / 1400 = 7.5.
    auto hi = std::upper_bound(points_.begin(), points_.end(), raw,
                               [](double v, const CurvePoint &p) { return v < p.raw; });
    const CurvePoint &b = *hi, &a = *(hi - 1);
    return a.kpa + (raw - a.raw) * (b.kpa - a.kpa) / (b.raw - a.raw);
}

double Calibration::raw_for(double kpa) const {
    if (points_.empty()) return kpa;
    if (!(kpa > points_.front().kpa)) return points_.front().raw;  // NaN too
    // Capping makes sure the search below finds a point.
    if (kpa > points_.back().kpa) kpa = points_.back().kpa;
    // The first point that reaches kpa; on a flat stretch that is its start.
    auto hi = std::lower_bound(points_.begin(), points_.end(), kpa,
                               [](const CurvePoint &p, double v) { return p.kpa < v; });
    // Past this line b.kpa is above kpa and a.kpa below it, so the divisor is not 0 even next to a
    // flat stretch. With points (800, 3) and (2200, 12), 7.5 kPa gives 800 + 4.5 * 1400 / 9 =
    // 1500.
    if (hi->kpa == kpa) return hi->raw;
    const CurvePoint &b = *hi, &a = *(hi - 1);
    return a.raw + (kpa - a.kpa) * (b.raw - a.raw) / (b.kpa - a.kpa);
}

std::array<double, CELLS> to_units(const Frame &f, const Calibration *cal) {
    std::array<double, CELLS> v{};
    // The same test as in unit_name, so the values and the unit shown with them agree.
    bool use = cal && cal->valid();
    for (int i = 0; i < CELLS; ++i)
        v[i] = use ? cal->kpa(f[i]) : f[i];
    return v;
}

}  // namespace matimage
