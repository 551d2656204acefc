/*
 * Pixels are three consecutive bytes, row by row, and filling goes through the bounds-checked
 * single-pixel write, so a rectangle may hang over an edge.
 */
#include "raster.h"

namespace padview {

Image::Image(int w, int h, Rgb fill) : width(w), height(h), rgb(static_cast<size_t>(w) * h * 3) {
    fill_rect(0, 0, w, h, fill);
}

void Image::set(int x, int y, Rgb c) {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    // Pixel (2, 1) of a picture 10 wide starts at byte (1 * 10 + 2) * 3 = 36.
    uint8_t *p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
    p[0] = c.r, p[1] = c.g, p[2] = c.b;
}

Rgb Image::at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return {};
    const uint8_t *p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
    return {p[0], p[1], p[2]};
}

void Image::fill_rect(int x, int y, int w, int h, Rgb c) {
    for (int yy = y; yy < y + h; ++yy)
        for (int xx = x; xx < x + w; ++xx)
            set(xx, yy, c);
}

}  // namespace padview
