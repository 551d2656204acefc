// The terminal picture: the grid drawn with upper half blocks (foreground = upper cell,
// background = lower cell), a colour bar with its scale beside it, and the metrics lines below.
// Everything is rendered into one string so the shell can write a frame with one write.
#ifndef PADVIEW_ANSI_RENDER_H
#define PADVIEW_ANSI_RENDER_H

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "colormap.h"
#include "frame.h"
#include "metrics.h"
#include "orientation.h"

namespace padview {

// The image model, metrics, colour maps and record files come from the shared image library.
using namespace matimage;

// How colours reach the terminal: 24-bit, the 256-colour palette or the 16 basic colours.
enum class ColorMode { TRUECOLOR, PALETTE_256, PALETTE_16 };

struct TrailPoint {
    double row = 0, col = 0;
};

struct Scene {
    const std::array<double, CELLS> *values = nullptr;  // the image to show (tared, in units)
    const Metrics *metrics = nullptr;
    double lo = 0, hi = 1;  // colour scale
    ColorMapId map = ColorMapId::VIRIDIS;
    ColorMode colors = ColorMode::TRUECOLOR;
    double no_contact = -1;  // values at or below it are drawn in the neutral grey
    Orientation orient;
    uint16_t threshold = 10;
    const TrailPoint *trail = nullptr;  // centre of pressure, newest first
    int trail_len = 0;
    double fps = 0;
    uint64_t frames = 0;
    uint64_t skipped = 0;
    std::string_view status;  // last status text of the mat
    size_t tare_collected = 0, tare_wanted = 0;
    bool paused = false;
    std::string_view position;  // replay: "image k of n  m:ss.s"
    // Two lines below the metrics: a notice (waiting, no data, a gap) and the command line or
    // the reader's last message. Shown as given, control bytes replaced.
    std::string_view notice, bottom;
    int scale = 1;  // characters per cell (the terminal's room; see scale_for)
    int width = 0;  // the terminal's columns: text lines are cut to it (0: unknown, not cut)
};

// Longest status text shown; the rest is cut, control bytes become '?'.
constexpr size_t STATUS_SHOWN = 60;
constexpr size_t NOTICE_SHOWN = 200;

// Appends text for the terminal: at most max bytes, valid UTF-8 kept, every control character
// (C0, DEL, C1) and every byte that is not UTF-8 shown as '?', "..." when it was cut.
void put_safe_text(std::string &out, std::string_view s, size_t max);

// "▲ front" / "◀ left": an arrow towards the mat's front (row 0) or left (column 0) edge as the
// picture shows it after rotating and mirroring.
std::string orientation_mark(const Orientation &o, bool front);

// Number of text lines the picture takes at scale 1 (grid rows / 2); metrics lines come after.
int picture_lines(const Orientation &o);
constexpr int METRICS_LINES = 3;
constexpr int NOTICE_LINES = 2;
constexpr int TEXT_LINES = METRICS_LINES + NOTICE_LINES;
// Columns beside the grid: gap, colour bar, its labels and the orientation marks.
constexpr int LABEL_COLUMNS = 13;
constexpr int MAX_SCALE = 4;

// The largest scale (characters per cell) at which the picture and its lines fit a terminal of
// rows x cols, at most MAX_SCALE; 0 when even scale 1 does not fit; 1 when the size is unknown.
int scale_for(const Orientation &o, int rows, int cols);

// One frame: cursor home, picture, metrics; every line cleared to its end.
void render_ansi(const Scene &s, std::string &out);
// The metrics lines alone, without colours, each ending in "\n" (for a plain text stdout).
void render_metrics_text(const Scene &s, std::string &out, bool one_line);

}  // namespace padview

#endif
