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

struct TrailPoint {
    double row = 0, col = 0;
};

struct Scene {
    const std::array<double, CELLS> *values = nullptr;  // the image to show (tared, in units)
    const Metrics *metrics = nullptr;
    double lo = 0, hi = 1;  // colour scale
    ColorMapId map = ColorMapId::VIRIDIS;
    bool truecolor = true;  // 24-bit colour, else the 256-colour palette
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
};

// Longest status text shown; the rest is cut, control bytes become '?'.
constexpr size_t STATUS_SHOWN = 60;

// Number of text lines the picture takes (grid rows / 2), metrics lines come after.
int picture_lines(const Orientation &o);
constexpr int METRICS_LINES = 3;

// One frame: cursor home, picture, metrics; every line cleared to its end.
void render_ansi(const Scene &s, std::string &out);
// The metrics lines alone, without colours, each ending in "\n" (for a plain text stdout).
void render_metrics_text(const Scene &s, std::string &out, bool one_line);

}  // namespace padview

#endif
