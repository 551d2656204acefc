// Pictures of the mat that explain themselves: title, date, unit, the grid with its edges named
// (front, rear, left, right as the picture is turned), a labelled colour bar and a line of
// metrics. Written as PNG through libpng; gif_writer.h makes an animated GIF of them.
#ifndef PADVIEW_IMAGE_H
#define PADVIEW_IMAGE_H

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "colormap.h"
#include "font.h"
#include "frame.h"
#include "orientation.h"
#include "raster.h"

namespace padview {

// The image model, metrics, colour maps and record files come from the shared image library.
using namespace matimage;

constexpr int MAX_CELL_PX = 64;
constexpr Rgb PICTURE_BACKGROUND = {24, 24, 24};
constexpr Rgb PICTURE_TEXT = {255, 255, 255};
// Cells without contact on the banded clinical map: a grey that is none of its bands.
constexpr Rgb NO_CONTACT = {105, 105, 105};

// How a picture looks: map, cell size, orientation, and which values count as no contact.
struct PictureStyle {
    ColorMapId map = ColorMapId::VIRIDIS;
    int cell = 16;
    Orientation orient;
    std::string unit = "raw";    // label of the colour bar
    double no_contact = 0;       // values at or below it are no contact (neutral on clinical)
    const Font *font = nullptr;  // no text without one
};

// The texts of a picture: title line, second line (date, unit), metrics line (may be empty).
struct PictureText {
    std::string title, subtitle, metrics;
};

// Where the parts of a picture lie (pixels), for the GIF writer and for tests.
struct PictureLayout {
    int width = 0, height = 0;
    int cell = 16;
    int grid_x = 0, grid_y = 0, grid_w = 0, grid_h = 0;
    int bar_x = 0, bar_y = 0, bar_w = 0, bar_h = 0;
    int label_x = 0;  // scale labels start here (right of the bar)
    int title_y = 0, title_px = 0, sub_y = 0, text_px = 0;
    int metrics_y = 0;  // -1: no metrics line
    int edge_top_y = 0, edge_bottom_y = 0, edge_left_x = 0, edge_right_x = 0;
};

PictureLayout picture_layout(const PictureStyle &s, const PictureText &t);

// The colour of value v on the scale lo .. hi in the style (neutral grey for no contact on the
// clinical map).
Rgb value_colour(const PictureStyle &s, double v, double lo, double hi);

// The values at which the colour bar is labelled: every band's edge on the clinical map (11),
// else 5 evenly spaced.
std::vector<double> scale_ticks(ColorMapId map, double lo, double hi);
std::string scale_label(double v, double lo, double hi);

// The name of the mat's edge that lies at a side of the picture: side 0 top, 1 right, 2 bottom,
// 3 left -> "front", "rear", "left" or "right".
const char *edge_name(const Orientation &o, int side);

// A whole picture: texts, the map (one value per cell, mat order, in the unit shown) on the
// scale lo .. hi, the bar with its labels, the edges named.
Image draw_picture(const std::array<double, CELLS> &values, double lo, double hi,
                   const PictureStyle &s, const PictureText &t);

// PNG, 8-bit RGB. False with a message in err on failure.
bool write_png(FILE *out, const Image &img, std::string &err);

}  // namespace padview

#endif
