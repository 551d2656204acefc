// Still and moving pictures of the mat: an RGB raster with the grid, a colour bar and its scale
// (digits from a tiny built-in bitmap font), written as PNG through libpng; and an animated GIF
// written through giflib one image at a time, so memory stays bounded however long the run.
#ifndef PADVIEW_IMAGE_H
#define PADVIEW_IMAGE_H

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "colormap.h"
#include "frame.h"
#include "orientation.h"

namespace padview {

// The image model, metrics, colour maps and record files come from the shared image library.
using namespace matimage;

struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;  // width * height * 3, row by row

    Image(int w, int h, Rgb fill);
    void set(int x, int y, Rgb c);
    Rgb at(int x, int y) const;
    void fill_rect(int x, int y, int w, int h, Rgb c);
};

constexpr int MAX_CELL_PX = 64;

struct MapLayout {
    int cell = 16;   // pixels per cell side
    int margin = 0;  // around the grid
    int bar_x = 0, bar_w = 0;
    int label_x = 0, font_scale = 1;
};

MapLayout map_layout(int cell_px);

// A map (one value per cell, mat order) drawn with the colour scale lo .. hi: grid at
// (margin, margin), the bar to its right with the high end on top, labels hi / mid / lo.
Image draw_map(const std::array<double, CELLS> &values, double lo, double hi, ColorMapId map,
               int cell_px, const Orientation &o);

// Draws text (digits, '.', '-', ' ') with the built-in 3x5 font scaled by scale.
void draw_text(Image &img, int x, int y, const std::string &text, int scale, Rgb c);

// PNG, 8-bit RGB. False with a message in err on failure.
bool write_png(FILE *out, const Image &img, std::string &err);

class GifWriter {
  public:
    GifWriter() = default;
    ~GifWriter();
    GifWriter(const GifWriter &) = delete;
    GifWriter &operator=(const GifWriter &) = delete;

    // Starts the file: logical screen, the colour map's 256 colours, looping for ever.
    bool open(FILE *out, ColorMapId map, int cell_px, const Orientation &o, std::string &err);
    // Images closer than MIN_GAP_US to the last one kept are dropped (GIF delays are coarse);
    // one image is held back until the next one gives its display time.
    bool add(const std::array<double, CELLS> &values, double lo, double hi, uint64_t time_us,
             std::string &err);
    bool close(std::string &err);

    static constexpr uint64_t MIN_GAP_US = 40000;

  private:
    bool put_pending(unsigned delay_cs, std::string &err);

    void *gif_ = nullptr;  // GifFileType
    Orientation orient_;
    int cell_ = 16;
    std::array<uint8_t, CELLS> pending_{};  // colour indices in mat order
    bool have_pending_ = false;
    uint64_t pending_time_ = 0;
    std::vector<uint8_t> row_;
};

}  // namespace padview

#endif
