// Regions: the mat divided into a grid of bands (by default 3 x 3: front, middle and rear across
// left, middle and right; under a saddle the middle column lies over the spine channel), and per
// region its share of the load, its mean and peak pressure and the area above a pressure the
// fitter chooses. Mat coordinates: row 0 is the front edge, column 0 the rider's left.
//
// Bands: a grid of k bands over n cells puts band i's first cell at round(i * n / k), a tie
// rounded towards the middle, so the split is mirror-symmetric: 28 rows in 3 bands are 9, 10 and
// 9 rows (0-8, 9-18, 19-27), 16 columns in 3 bands 5, 6 and 5 (0-4, 5-10, 11-15). Every band
// holds at least one cell.
#ifndef MATIMAGE_REGIONS_H
#define MATIMAGE_REGIONS_H

#include <array>
#include <optional>
#include <vector>

#include "calibration.h"
#include "frame.h"

namespace matimage {

struct RegionGrid {
    int rows = 3;  // bands from front to rear, 1..ROWS
    int cols = 3;  // bands from the rider's left to right, 1..COLS

    bool valid() const { return rows >= 1 && rows <= ROWS && cols >= 1 && cols <= COLS; }
    // First cell of band i of k over n cells (i = k gives n).
    static int band_start(int i, int k, int n);
    int row_start(int band) const { return band_start(band, rows, ROWS); }
    int col_start(int band) const { return band_start(band, cols, COLS); }
    // The band that holds a row or column.
    int row_band(int row) const;
    int col_band(int col) const;
};

// One region's figures. With a calibration: load in N, pressures in kPa, areas in cm²; without
// one: load is the sum of the raw values, pressures are raw and areas are cell counts.
struct RegionFigures {
    int row_band = 0, col_band = 0;
    int first_row = 0, last_row = 0, first_col = 0, last_col = 0;  // the cells it covers
    double load = 0;                                               // of its loaded cells
    double share_pct = 0;  // of the whole mat's load; 0 when the mat carries none
    double mean = 0;       // mean pressure of its loaded cells (0 when none)
    double peak = 0;       // highest pressure of its loaded cells (0 when none)
    int loaded = 0;        // cells above the contact threshold
    double contact_area = 0;
    int above = 0;  // loaded cells at or above the fitter's threshold
    double above_area = 0;
};

struct RegionTable {
    RegionGrid grid;
    bool calibrated = false;
    double total_load = 0;
    std::vector<RegionFigures> regions;  // row band by row band, left to right within each

    const RegionFigures &at(int row_band, int col_band) const {
        return regions[static_cast<size_t>(row_band * grid.cols + col_band)];
    }
};

// The figures of every region of one map (an image, or a run's mean or peak map) in the unit
// shown: values in kPa with a calibration, else raw. A cell counts as loaded when its value is
// above contact_threshold; `above` counts the loaded cells whose value reaches area_threshold (both
// in the unit of the values). An invalid grid gives an empty table.
RegionTable compute_regions(const std::array<double, CELLS> &values, const RegionGrid &grid,
                            double contact_threshold, double area_threshold,
                            const Calibration *cal);

// Two tables compared region by region, figure by figure: B - A (loads, shares in percentage
// points, pressures, areas and cell counts; the band and cell spans are the regions' own). None
// when the grids differ or one is calibrated and the other not.
std::optional<RegionTable> region_difference(const RegionTable &a, const RegionTable &b);

}  // namespace matimage

#endif
