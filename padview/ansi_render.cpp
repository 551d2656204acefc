#include "ansi_render.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace padview {

namespace {

constexpr Rgb TRAIL_NEW = {255, 255, 255};
constexpr Rgb TRAIL_OLD = {150, 150, 150};
constexpr int BAR_GAP = 2;    // spaces between grid and colour bar
constexpr int BAR_WIDTH = 2;  // characters

void put_uint(std::string &out, unsigned v) {
    char buf[12];
    int n = 0;
    do {
        buf[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v > 0);
    while (n > 0)
        out.push_back(buf[--n]);
}

// A colour with its nearest 256-colour palette entry.
struct Colour {
    Rgb rgb;
    uint8_t x256 = 0;
    bool operator==(const Colour &o) const { return rgb == o.rgb; }
};

void put_colours(std::string &out, bool truecolor, Colour fg, Colour bg) {
    if (truecolor) {
        out += "\x1b[38;2;";
        put_uint(out, fg.rgb.r), out += ';', put_uint(out, fg.rgb.g), out += ';';
        put_uint(out, fg.rgb.b);
        out += ";48;2;";
        put_uint(out, bg.rgb.r), out += ';', put_uint(out, bg.rgb.g), out += ';';
        put_uint(out, bg.rgb.b);
    } else {
        out += "\x1b[38;5;";
        put_uint(out, fg.x256);
        out += ";48;5;";
        put_uint(out, bg.x256);
    }
    out += 'm';
}

template <class... A>
void appendf(std::string &out, const char *fmt, A... args) {
    char buf[256];
    int n = snprintf(buf, sizeof buf, fmt, args...);
    if (n > 0) out.append(buf, static_cast<size_t>(n) < sizeof buf ? n : sizeof buf - 1);
}

void put_scale_label(std::string &out, double v, double lo, double hi) {
    if (hi - lo >= 20)
        appendf(out, "%.0f", v);
    else
        appendf(out, "%.1f", v);
}

// Status text as shown: at most STATUS_SHOWN bytes, control bytes replaced.
void put_status(std::string &out, std::string_view s) {
    size_t n = s.size() < STATUS_SHOWN ? s.size() : STATUS_SHOWN;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        out.push_back(c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c));
    }
    if (s.size() > n) out += "...";
}

}  // namespace

int picture_lines(const Orientation &o) {
    return o.rows() / 2;
}

void render_metrics_text(const Scene &s, std::string &out, bool one_line) {
    const Metrics &m = *s.metrics;
    const char *sep = one_line ? "  " : "\x1b[K\r\n";
    if (m.calibrated) {
        appendf(out, "load %.1f N  peak %.1f kPa  mean %.1f kPa  area %.1f cm2  loaded %d (>%u)",
                m.total, m.peak, m.mean, m.area_cm2, m.loaded, static_cast<unsigned>(s.threshold));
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
        out += "COP -  SI -  front/rear -";
    }
    out += sep;
    appendf(out, "fps %.1f  frames %" PRIu64 "  skipped %" PRIu64, s.fps, s.frames, s.skipped);
    if (s.tare_collected < s.tare_wanted)
        appendf(out, "  taring %zu/%zu", s.tare_collected, s.tare_wanted);
    if (s.paused) out += "  [paused]";
    if (!s.status.empty()) {
        out += "  status: ";
        put_status(out, s.status);
    }
    out += one_line ? "\n" : "\x1b[K\r\n";
}

void render_ansi(const Scene &s, std::string &out) {
    const Orientation &o = s.orient;
    const int drows = o.rows(), dcols = o.cols();
    const auto &table = colormap_table(s.map);
    const auto &xterm = colormap_xterm_table(s.map);
    auto entry = [&](uint8_t i) { return Colour{table[i], xterm[i]}; };
    const Colour trail_new{TRAIL_NEW, rgb_to_xterm256(TRAIL_NEW)};
    const Colour trail_old{TRAIL_OLD, rgb_to_xterm256(TRAIL_OLD)};

    // Trail marks by display cell: 0 none, 1 older, 2 newest.
    uint8_t mark[CELLS] = {};
    for (int k = s.trail_len - 1; k >= 0; --k) {
        int mr = static_cast<int>(std::lround(s.trail[k].row));
        int mc = static_cast<int>(std::lround(s.trail[k].col));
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
        return entry(colormap_index((*s.values)[mr * COLS + mc], s.lo, s.hi));
    };

    const int lines = drows / 2;
    const int halves = drows - 1;
    out += "\x1b[H";
    for (int line = 0; line < lines; ++line) {
        bool have = false;
        Colour pf, pb;
        for (int c = 0; c < dcols; ++c) {
            Colour fg = colour_at(2 * line, c), bg = colour_at(2 * line + 1, c);
            if (!have || !(fg == pf) || !(bg == pb)) put_colours(out, s.truecolor, fg, bg);
            have = true, pf = fg, pb = bg;
            out += "\xe2\x96\x80";  // upper half block
        }
        out += "\x1b[0m";
        out.append(BAR_GAP, ' ');
        // Colour bar: the top half-cell is the high end of the scale, the bottom one the low end.
        double vt = s.hi - (s.hi - s.lo) * (2 * line) / halves;
        double vb = s.hi - (s.hi - s.lo) * (2 * line + 1) / halves;
        put_colours(out, s.truecolor, entry(colormap_index(vt, s.lo, s.hi)),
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
        out += "\x1b[K\r\n";
    }
    render_metrics_text(s, out, false);
}

}  // namespace padview
