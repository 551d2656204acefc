// The pressure image: 28 rows x 16 columns, row r = values r*16 .. r*16+15.
#ifndef MATIMAGE_FRAME_H
#define MATIMAGE_FRAME_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "wire_format.h"

namespace matimage {

// The grid is the record stream's (one definition, in the shared floor), as ints for indexing.
constexpr int ROWS = static_cast<int>(mat::N_ROWS);
constexpr int COLS = static_cast<int>(mat::N_COLS);
constexpr int CELLS = ROWS * COLS;  // 448

using Frame = std::array<uint16_t, CELLS>;

// How the image arrived: one line (A layout) or 28 lines of 16 (B layout).
enum class Layout { A, B };

inline uint16_t cell(const Frame &f, int row, int col) {
    return f[row * COLS + col];
}

}  // namespace matimage

#endif
