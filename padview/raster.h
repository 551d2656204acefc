// An RGB picture in memory: what the PNG and GIF writers take and what the font draws into.
#ifndef PADVIEW_RASTER_H
#define PADVIEW_RASTER_H

#include <cstdint>
#include <vector>

#include "colormap.h"

namespace padview {

using matimage::Rgb;

struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;  // width * height * 3, row by row

    Image(int w, int h, Rgb fill);
    // Pixels outside the picture are ignored (set) or black (at).
    void set(int x, int y, Rgb c);
    Rgb at(int x, int y) const;
    void fill_rect(int x, int y, int w, int h, Rgb c);
};

}  // namespace padview

#endif
