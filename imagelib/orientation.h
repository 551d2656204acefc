// Display orientation: rotation in steps of 90 degrees clockwise, then an optional left-right
// mirror, so the picture shows the saddle as the rider sees it. Metrics stay in mat coordinates.
#ifndef MATIMAGE_ORIENTATION_H
#define MATIMAGE_ORIENTATION_H

#include "frame.h"

namespace matimage {

struct Orientation {
    int rotate = 0;  // 0, 90, 180 or 270
    bool mirror = false;

    int rows() const { return rotate == 90 || rotate == 270 ? COLS : ROWS; }
    int cols() const { return rotate == 90 || rotate == 270 ? ROWS : COLS; }

    // Mat cell (row, column) shown at display position (r, c).
    void to_mat(int r, int c, int &mr, int &mc) const {
        if (mirror) c = cols() - 1 - c;
        switch (rotate) {
            case 90:
                mr = ROWS - 1 - c, mc = r;
                break;
            case 180:
                mr = ROWS - 1 - r, mc = COLS - 1 - c;
                break;
            case 270:
                mr = c, mc = COLS - 1 - r;
                break;
            default:
                mr = r, mc = c;
                break;
        }
    }
    // Display position of mat cell (mr, mc): the inverse of to_mat.
    void to_display(int mr, int mc, int &r, int &c) const {
        switch (rotate) {
            case 90:
                r = mc, c = ROWS - 1 - mr;
                break;
            case 180:
                r = ROWS - 1 - mr, c = COLS - 1 - mc;
                break;
            case 270:
                r = COLS - 1 - mc, c = mr;
                break;
            default:
                r = mr, c = mc;
                break;
        }
        if (mirror) c = cols() - 1 - c;
    }
};

}  // namespace matimage

#endif
