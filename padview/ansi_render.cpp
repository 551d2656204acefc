/*
 * Draws a scene as terminal text appended to one string. render_ansi first marks the
 * centre-of-pressure trail in a grid of display cells, then walks the text lines, picking two
 * colours for each half-block character and adding the colour bar and its labels. The metrics,
 * notice and bottom lines are built separately and cut to the terminal's width before they join
 * the frame. Cells are looked up in display coordinates and converted back through the
 * orientation, so rotation and mirroring need no second copy of the image.
 */
#include "ansi_render.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "text_escape.h"

namespace padview {

namespace {

constexpr Rgb TRAIL_NEW = {255, 255, 255};
constexpr Rgb TRAIL_OLD = {150, 150, 150};
constexpr Rgb NO_CONTACT_GREY = {105, 105, 105};  // as in the pictures
// Gap, bar and the space behind the bar take 5 of the 13 LABEL_COLUMNS; the 8 left hold a scale
// label or a mark such as the 7 columns of "▲ front".
constexpr int BAR_GAP = 2;                        // spaces between grid and colour bar
constexpr int BAR_WIDTH = 2;                      // characters

void put_uint(std::string &out, unsigned v) {
    char buf[12];
    int n = 0;
    // Digits come out lowest first and are appended in reverse. The do-while makes 0 give one
    // digit.
    do {
        buf[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v > 0);
    while (n > 0)
        out.push_back(buf[--n]);
}

// A colour with its nearest entries of the 256- and 16-colour palettes.
struct Colour {
    Rgb rgb;
    uint8_t x256 = 0, x16 = 0;
    // Only the true colour is compared; the palette indexes take no part.
    bool operator==(const Colour &o) const { return rgb == o.rgb; }
};

Colour colour_of(Rgb c) {
    return {c, rgb_to_xterm256(c), rgb_to_ansi16(c)};
}

void put_colours(std::string &out, ColorMode mode, Colour fg, Colour bg) {
    switch (mode) {
        case ColorMode::TRUECOLOR:
            out += "\x1b[38;2;";
            put_uint(out, fg.rgb.r), out += ';', put_uint(out, fg.rgb.g), out += ';';
            put_uint(out, fg.rgb.b);
            out += ";48;2;";
            put_uint(out, bg.rgb.r), out += ';', put_uint(out, bg.rgb.g), out += ';';
            put_uint(out, bg.rgb.b);
            break;
        case ColorMode::PALETTE_256:
            out += "\x1b[38;5;";
            put_uint(out, fg.x256);
            out += ";48;5;";
            put_uint(out, bg.x256);
            break;
        case ColorMode::PALETTE_16:
            // 30-37 / 90-97 foreground, 40-47 / 100-107 background.
            out += "\x1b[";
            // Index 3 gives 33 and index 9 gives 91; the background codes below lie ten higher, 43
            // and 101.
            put_uint(out, fg.x16 < 8 ? 30u + fg.x16 : 90u + fg.x16 - 8);
            out += ';';
            put_uint(out, bg.x16 < 8 ? 40u + bg.x16 : 100u + bg.x16 - 8);
            break;
    }
    out += 'm';
}

template <class... A>
void appendf(std::string &out, const char *fmt, A... args) {
    char buf[256];
    int n = snprintf(buf, sizeof buf, fmt, args...);
    // snprintf returns the length it wanted, which may exceed the buffer; then only the 255
    // characters that fit are appended. A negative result appends nothing.
    if (n > 0) out.append(buf, static_cast<size_t>(n) < sizeof buf ? n : sizeof buf - 1);
}

void put_scale_label(std::string &out, double v, double lo, double hi) {
    // A narrow scale needs the decimal to keep its labels apart: 0 to 5 shows "5.0", 0 to 50 shows
    // "50".
    if (hi - lo >= 20)
        appendf(out, "%.0f", v);
    else
        appendf(out, "%.1f", v);
}

}  // namespace

void put_safe_text(std::string &out, std::string_view s, size_t max) {
    constexpr mat::EscapePolicy SAFE{mat::EscapePolicy::Keep::PRINTABLE_UTF8,
                                     mat::EscapePolicy::Mark::QUESTION_MARK};
    // The cut is made before escaping, so max counts bytes of the input, not of what is shown.
    out += mat::escaped(s.substr(0, max), SAFE);
    if (s.size() > max) out += "...";
}

namespace {

// Appends line cut to width columns (0: no limit), counting UTF-8 characters; escape sequences
// do not occur in these lines.
void put_cut(std::string &out, std::string_view line, int width) {
    if (width <= 0) {
        out += line;
        return;
    }
    int cols = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        // UTF-8 continuation bytes (10xxxxxx) add no column, and the loop stops only at a first
        // byte, so a character is kept or dropped whole.
        bool starts = (static_cast<unsigned char>(line[i]) & 0xc0) != 0x80;
        if (starts && ++cols > width) break;
        out += line[i];
    }
}

}  // namespace

std::string orientation_mark(const Orientation &o, bool front) {
    // Where the mat's front edge (row 0) or left edge (column 0) lies in the picture.
    int r0, c0, r1, c1;
    if (front)
        o.to_display(0, 0, r0, c0), o.to_display(ROWS - 1, 0, r1, c1);
    else
        o.to_display(0, 0, r0, c0), o.to_display(0, COLS - 1, r1, c1);
    // The two points are opposite ends of one mat column or row. If the wanted edge lands above
    // the other end, r0 < r1 and the arrow points up; equal rows mean the edge lies at a side, and
    // the columns decide.
    const char *arrow = r0 < r1   ? "\xe2\x96\xb2"
                        : r0 > r1 ? "\xe2\x96\xbc"
                        : c0 < c1 ? "\xe2\x97\x80"
                                  : "\xe2\x96\xb6";
    return std::string(arrow) + (front ? " front" : " left");
}

int picture_lines(const Orientation &o) {
    return o.rows() / 2;
}

void render_metrics_text(const Scene &s, std::string &out, bool one_line) {
    const Metrics &m = *s.metrics;
    // render_ansi splits the text at exactly this multi-line separator, so the two must stay the
    // same.
    const char *sep = one_line ? "  " : "\x1b[K\r\n";
    if (m.calibrated) {
        // The contact threshold is in kPa then (the shared library's, or a recording's own).
        appendf(out,
                "load %.1f N  peak %.1f kPa  mean %.1f kPa  area %.1f cm2  loaded %d (>%g kPa)",
                m.total, m.peak, m.mean, m.area_cm2, m.loaded, m.threshold);
    } else {
        appendf(out, "total %.0f  peak %.0f  mean %.1f  loaded %d (>%u)  raw values", m.total,
                m.peak, m.mean, m.loaded, static_cast<unsigned>(s.threshold));
    }
    out += sep;
    if (m.has_cop) {
        const char *f = m.calibrated ? "COP row %.1f col %.1f  SI %+.1f%% (L %.1f N R %.1f N)"
                                     : "COP row %.1f col %.1f  SI %+.1f%% (L %.0f R %.0f)";
        appendf(out, f, m.cop_row, m.cop_col, m.si, m.left, m.right);
        appendf(out, "  front %.0f%% rear %.0f%%", m.front_pct, 100.0 - m.front_pct);
    } else {
        // The placeholder keeps this line in place, so the number of metrics lines does not depend
        // on the contact.
        out += "COP -  SI -  front/rear -";
    }
    out += sep;
    appendf(out, "fps %.1f  frames %" PRIu64 "  skipped %" PRIu64, s.fps, s.frames, s.skipped);
    if (s.tare_collected < s.tare_wanted)
        appendf(out, "  taring %zu/%zu", s.tare_collected, s.tare_wanted);
    if (!s.position.empty()) {
        out += "  ";
        out += s.position;
    }
    if (s.paused) out += "  [paused]";
    if (!s.status.empty()) {
        out += "  status: ";
        put_safe_text(out, s.status, STATUS_SHOWN);
    }
    out += one_line ? "\n" : "\x1b[K\r\n";
}

// The scene's values and metrics must be set, since both are dereferenced unchecked. The frame is
// appended; out is not cleared here.
void render_ansi(const Scene &s, std::string &out) {
    const Orientation &o = s.orient;
    const int drows = o.rows(), dcols = o.cols();
    const auto &table = colormap_table(s.map);
    const auto &xterm = colormap_xterm_table(s.map);
    const auto &ansi16 = colormap_ansi16_table(s.map);
    auto entry = [&](uint8_t i) { return Colour{table[i], xterm[i], ansi16[i]}; };
    const Colour trail_new = colour_of(TRAIL_NEW);
    const Colour trail_old = colour_of(TRAIL_OLD);
    const Colour neutral = colour_of(NO_CONTACT_GREY);

    // Trail marks by display cell: 0 none, 1 older, 2 newest.
    uint8_t mark[CELLS] = {};
    // Runs from the oldest point to the newest, so that where several fall on one cell the newest
    // mark wins.
    for (int k = s.trail_len - 1; k >= 0; --k) {
        int mr = static_cast<int>(std::lround(s.trail[k].row));
        int mc = static_cast<int>(std::lround(s.trail[k].col));
        // Rounding can leave the grid: -0.5 becomes -1. Such points are skipped, which keeps the
        // index into mark in range.
        if (mr < 0 || mr >= ROWS || mc < 0 || mc >= COLS) continue;
        int r, c;
        o.to_display(mr, mc, r, c);
        mark[r * dcols + c] = k == 0 ? 2 : 1;
    }
    auto colour_at = [&](int r, int c) {
        if (mark[r * dcols + c] == 2) return trail_new;
        if (mark[r * dcols + c] == 1) return trail_old;
        int mr, mc;
        o.to_mat(r, c, mr, mc);
        double v = (*s.values)[mr * COLS + mc];
        // Written as a negation so that a NaN also takes the neutral grey and never reaches
        // colormap_index.
        if (!(v > s.no_contact)) return neutral;
        return entry(colormap_index(v, s.lo, s.hi));
    };

    // At scale k a cell is k characters wide and k half-lines high (still square).
    const int k = s.scale < 1 ? 1 : s.scale;
    const int lines = drows * k / 2;
    // Number of the last half-line, counted from 0. With 28 display rows at scale 1 there are 14
    // lines and the last half-line is 27. As the divisor below it makes the bar end exactly at lo.
    const int halves = 2 * lines - 1;
    out += "\x1b[H";
    for (int line = 0; line < lines; ++line) {
        bool have = false;
        Colour pf, pb;
        for (int x = 0; x < dcols * k; ++x) {
            int c = x / k;
            Colour fg = colour_at(2 * line / k, c), bg = colour_at((2 * line + 1) / k, c);
            // Colours are sent only when they differ from the previous character's, which keeps
            // the frame short. Each line starts afresh because the reset at the end of the grid
            // drops them.
            if (!have || !(fg == pf) || !(bg == pb)) put_colours(out, s.colors, fg, bg);
            have = true, pf = fg, pb = bg;
            out += "\xe2\x96\x80";  // upper half block
        }
        out += "\x1b[0m";
        out.append(BAR_GAP, ' ');
        // Colour bar: the top half-cell is the high end of the scale, the bottom one the low end.
        double vt = s.hi - (s.hi - s.lo) * (2 * line) / halves;
        double vb = s.hi - (s.hi - s.lo) * (2 * line + 1) / halves;
        put_colours(out, s.colors, entry(colormap_index(vt, s.lo, s.hi)),
                    entry(colormap_index(vb, s.lo, s.hi)));
        for (int k = 0; k < BAR_WIDTH; ++k)
            out += "\xe2\x96\x80";
        out += "\x1b[0m ";
        if (line == 0)
            put_scale_label(out, s.hi, s.lo, s.hi);
        else if (line == lines - 1)
            put_scale_label(out, s.lo, s.lo, s.hi);
        else if (line == (lines - 1) / 2)
            put_scale_label(out, vt, s.lo, s.hi);
        else if (line == 2)
            out += orientation_mark(o, true);
        else if (line == 3)
            out += orientation_mark(o, false);
        out += "\x1b[K\r\n";
    }
    // The text lines, each cut to the terminal's width so that none wraps.
    std::string text;
    render_metrics_text(s, text, false);
    for (std::string_view line : {s.notice, s.bottom}) {
        put_safe_text(text, line, NOTICE_SHOWN);
        text += "\x1b[K\r\n";
    }
    const std::string_view end = "\x1b[K\r\n";
    std::string_view rest = text;
    // Each line is cut without its ending, which is then added whole. The erase sequence thus
    // neither counts as columns nor gets cut off.
    for (size_t at; (at = rest.find(end)) != std::string_view::npos;
         rest.remove_prefix(at + end.size())) {
        put_cut(out, rest.substr(0, at), s.width);
        out += end;
    }
}

int scale_for(const Orientation &o, int rows, int cols) {
    if (rows <= 0 || cols <= 0) return 1;  // size unknown
    int best = 0;
    // The needed room grows with k, so the last k that fits is the largest. A grid shown as 28 by
    // 16 needs 16 * 2 + 13 = 45 columns and 28 + 5 + 1 = 34 rows at scale 2. The spare row is for
    // the cursor after the final line feed; without it the terminal would scroll.
    for (int k = 1; k <= MAX_SCALE; ++k)
        if (o.cols() * k + LABEL_COLUMNS <= cols && o.rows() * k / 2 + TEXT_LINES + 1 <= rows)
            best = k;
    return best;
}

}  // namespace padview
