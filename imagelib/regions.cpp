/*
 * Sorts a map's cells into the grid's regions, turns the sums into figures, and subtracts one such
 * table from another. The cell spans and the row and column lookups rest on the same band starts,
 * so a cell counts in the region whose span covers it. One walk over the cells gathers the sums;
 * means and shares follow when those are complete.
 */
#include "regions.h"

namespace matimage {

int RegionGrid::band_start(int i, int k, int n) {
    // round(i * n / k) in integers; a tie goes up in the first half and down in the second, so
    // that band i from the front mirrors band i from the back.
    const int twice = 2 * i * n;  // 2 i n / k is the doubled exact start
    // The divisor is 2k, so a remainder of k is exactly a half. With 8 bands over 28 rows, i = 1
    // gives 56 / 16 = 3 remainder 8 and goes up to 4; i = 7 gives 24 remainder 8 and stays at 24,
    // which is 28 - 4.
    const int q = twice / (2 * k), rem = twice % (2 * k);
    if (rem > k) return q + 1;
    if (rem < k) return q;
    return 2 * i < k ? q + 1 : q;
}

int RegionGrid::row_band(int row) const {
    int b = 0;
    while (b + 1 < rows && row >= row_start(b + 1))
        ++b;
    return b;
}

int RegionGrid::col_band(int col) const {
    int b = 0;
    while (b + 1 < cols && col >= col_start(b + 1))
        ++b;
    return b;
}

RegionTable compute_regions(const std::array<double, CELLS> &values, const RegionGrid &grid,
                            double contact_threshold, double area_threshold,
                            const Calibration *cal) {
    RegionTable t;
    t.grid = grid;
    if (!grid.valid()) return t;
    t.calibrated = cal && cal->valid();
    const double cell_area = t.calibrated ? cal->cell_area_cm2() : 1.0;
    t.regions.resize(static_cast<size_t>(grid.rows * grid.cols));
    double pressure_sum[ROWS * COLS] = {};  // per region, only the first rows*cols are used
    for (int rb = 0; rb < grid.rows; ++rb) {
        for (int cb = 0; cb < grid.cols; ++cb) {
            RegionFigures &g = t.regions[static_cast<size_t>(rb * grid.cols + cb)];
            g.row_band = rb, g.col_band = cb;
            g.first_row = grid.row_start(rb), g.last_row = grid.row_start(rb + 1) - 1;
            g.first_col = grid.col_start(cb), g.last_col = grid.col_start(cb + 1) - 1;
        }
    }
    for (int r = 0; r < ROWS; ++r) {
        const int rb = grid.row_band(r);
        for (int c = 0; c < COLS; ++c) {
            const int idx = rb * grid.cols + grid.col_band(c);
            RegionFigures &g = t.regions[static_cast<size_t>(idx)];
            const double v = values[static_cast<size_t>(r * COLS + c)];
            // The negated test also skips a NaN, which would otherwise spoil the sums.
            if (!(v > contact_threshold)) continue;
            if (v >= area_threshold) ++g.above;
            const double load = t.calibrated ? cal->newtons(v) : v;
            ++g.loaded;
            g.load += load;
            pressure_sum[idx] += v;
            if (v > g.peak) g.peak = v;
            t.total_load += load;
        }
    }
    // A share needs the finished total_load, so it cannot be worked out in the loop above.
    for (size_t i = 0; i < t.regions.size(); ++i) {
        RegionFigures &g = t.regions[i];
        // Averages the values themselves: with a calibration, load is in newtons and would give no
        // pressure.
        if (g.loaded > 0) g.mean = pressure_sum[i] / g.loaded;
        if (t.total_load > 0) g.share_pct = g.load / t.total_load * 100.0;
        g.contact_area = g.loaded * cell_area;
        g.above_area = g.above * cell_area;
    }
    return t;
}

std::optional<RegionTable> region_difference(const RegionTable &a, const RegionTable &b) {
    if (a.grid.rows != b.grid.rows || a.grid.cols != b.grid.cols || a.calibrated != b.calibrated ||
        a.regions.size() != b.regions.size()) {
        return std::nullopt;
    }
    RegionTable d = b;
    d.total_load = b.total_load - a.total_load;
    // The equal sizes checked above make index i valid in both tables.
    for (size_t i = 0; i < d.regions.size(); ++i) {
        RegionFigures &g = d.regions[i];
        const RegionFigures &x = a.regions[i];
        g.load -= x.load;
        g.share_pct -= x.share_pct;
        g.mean -= x.mean;
        g.peak -= x.peak;
        g.loaded -= x.loaded;
        g.contact_area -= x.contact_area;
        g.above -= x.above;
        g.above_area -= x.above_area;
    }
    return d;
}

}  // namespace matimage
