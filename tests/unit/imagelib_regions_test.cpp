// Regions: the band split (uneven counts, mirror symmetry) and the figures of each region on a
// small fixture whose loads are worked out by hand, calibrated and raw.
#include "regions.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>

namespace {

using matimage::CELLS;
using matimage::COLS;
using matimage::RegionGrid;
using matimage::ROWS;
using Values = std::array<double, CELLS>;

void put(Values &v, int row, int col, double value) {
    v[static_cast<size_t>(row * COLS + col)] = value;
}

// 20 x 25 mm cells: 5 cm² each, 1 kPa on a cell is 0.5 N.
matimage::Calibration five_cm2() {
    matimage::Calibration cal;
    std::string err;
    EXPECT_TRUE(cal.set({{0, 0}, {4095, 50}}, 20.0, 25.0, err)) << err;
    return cal;
}

TEST(RegionBands, SplitsAsDocumented) {
    struct Case {
        int n, k;
        std::vector<int> starts;
    };
    const Case cases[] = {
        {28, 3, {0, 9, 19, 28}},  // 9, 10, 9 rows
        {16, 3, {0, 5, 11, 16}},  // 5, 6, 5 columns: the spine channel centred
        {28, 1, {0, 28}},
        {16, 2, {0, 8, 16}},
        {28, 8, {0, 4, 7, 11, 14, 17, 21, 24, 28}},  // ties at 3.5, 10.5, 17.5, 24.5
        {16, 16, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
    };
    for (const Case &c : cases) {
        std::vector<int> got;
        for (int i = 0; i <= c.k; ++i)
            got.push_back(RegionGrid::band_start(i, c.k, c.n));
        EXPECT_EQ(got, c.starts) << c.n << " cells in " << c.k << " bands";
    }
}

TEST(RegionBands, EveryGridIsSymmetricWithNoEmptyBand) {
    for (int n : {ROWS, COLS}) {
        for (int k = 1; k <= n; ++k) {
            for (int i = 0; i < k; ++i) {
                EXPECT_LT(RegionGrid::band_start(i, k, n), RegionGrid::band_start(i + 1, k, n))
                    << n << "/" << k << " band " << i;
                EXPECT_EQ(RegionGrid::band_start(i, k, n), n - RegionGrid::band_start(k - i, k, n))
                    << n << "/" << k << " band " << i;
            }
        }
    }
    const RegionGrid g;
    EXPECT_EQ(g.row_band(8), 0);
    EXPECT_EQ(g.row_band(9), 1);
    EXPECT_EQ(g.row_band(18), 1);
    EXPECT_EQ(g.row_band(19), 2);
    EXPECT_EQ(g.col_band(4), 0);
    EXPECT_EQ(g.col_band(5), 1);
    EXPECT_EQ(g.col_band(10), 1);
    EXPECT_EQ(g.col_band(11), 2);
}

// Loads placed by hand: front-left, the spine channel in the middle row, and the two rear seat
// areas; one cell at the contact threshold itself, which does not count.
Values fixture() {
    Values v{};
    put(v, 0, 0, 10.0);    // front left
    put(v, 8, 4, 30.0);    // front left, its last cell
    put(v, 9, 5, 4.0);     // middle row, spine channel
    put(v, 18, 10, 6.0);   // middle row, spine channel, its last cell
    put(v, 20, 2, 20.0);   // rear left
    put(v, 27, 15, 40.0);  // rear right
    put(v, 19, 11, 40.0);  // rear right
    put(v, 5, 13, 1.0);    // front right: at the threshold, not loaded
    return v;
}

TEST(Regions, CalibratedFiguresMatchTheHandWorkedFixture) {
    const matimage::Calibration cal = five_cm2();
    const matimage::RegionTable t =
        matimage::compute_regions(fixture(), RegionGrid{}, 1.0, 25.0, &cal);
    ASSERT_TRUE(t.calibrated);
    ASSERT_EQ(t.regions.size(), 9u);
    EXPECT_DOUBLE_EQ(t.total_load, 150.0 * 0.5);  // 150 kPa on 5 cm² cells: 75 N

    struct Expect {
        int rb, cb;
        double load_n, share, mean, peak, contact_cm2, above_cm2;
    };
    const Expect want[] = {
        {0, 0, 20.0, 40.0 / 150 * 100, 20.0, 30.0, 10.0, 5.0},
        {0, 1, 0, 0, 0, 0, 0, 0},
        {0, 2, 0, 0, 0, 0, 0, 0},  // the cell at the threshold counts nowhere
        {1, 0, 0, 0, 0, 0, 0, 0},
        {1, 1, 5.0, 10.0 / 150 * 100, 5.0, 6.0, 10.0, 0},
        {1, 2, 0, 0, 0, 0, 0, 0},
        {2, 0, 10.0, 20.0 / 150 * 100, 20.0, 20.0, 5.0, 0},
        {2, 1, 0, 0, 0, 0, 0, 0},
        {2, 2, 40.0, 80.0 / 150 * 100, 40.0, 40.0, 10.0, 10.0},
    };
    double share_sum = 0;
    for (const Expect &e : want) {
        const matimage::RegionFigures &g = t.at(e.rb, e.cb);
        SCOPED_TRACE("region " + std::to_string(e.rb) + "," + std::to_string(e.cb));
        EXPECT_EQ(g.row_band, e.rb);
        EXPECT_EQ(g.col_band, e.cb);
        EXPECT_DOUBLE_EQ(g.load, e.load_n);
        EXPECT_NEAR(g.share_pct, e.share, 1e-9);
        EXPECT_DOUBLE_EQ(g.mean, e.mean);
        EXPECT_DOUBLE_EQ(g.peak, e.peak);
        EXPECT_DOUBLE_EQ(g.contact_area, e.contact_cm2);
        EXPECT_DOUBLE_EQ(g.above_area, e.above_cm2);
        share_sum += g.share_pct;
    }
    EXPECT_NEAR(share_sum, 100.0, 1e-9);
    const matimage::RegionFigures &spine = t.at(1, 1);
    EXPECT_EQ(spine.first_row, 9);
    EXPECT_EQ(spine.last_row, 18);
    EXPECT_EQ(spine.first_col, 5);
    EXPECT_EQ(spine.last_col, 10);
}

TEST(Regions, WithoutCalibrationLoadsAreRawSumsAndAreasCellCounts) {
    const matimage::RegionTable t =
        matimage::compute_regions(fixture(), RegionGrid{}, 1.0, 25.0, nullptr);
    EXPECT_FALSE(t.calibrated);
    EXPECT_DOUBLE_EQ(t.total_load, 150.0);
    EXPECT_DOUBLE_EQ(t.at(0, 0).load, 40.0);
    EXPECT_DOUBLE_EQ(t.at(0, 0).contact_area, 2.0);
    EXPECT_DOUBLE_EQ(t.at(2, 2).above_area, 2.0);
    EXPECT_NEAR(t.at(2, 2).share_pct, 80.0 / 150 * 100, 1e-9);
}

TEST(Regions, OtherGridsEmptyMapsAndBadGrids) {
    // 2 x 2 on the fixture: the halves of the mat.
    const matimage::RegionTable halves =
        matimage::compute_regions(fixture(), RegionGrid{2, 2}, 1.0, 25.0, nullptr);
    ASSERT_EQ(halves.regions.size(), 4u);
    EXPECT_DOUBLE_EQ(halves.at(0, 0).load, 44.0);  // rows 0-13, columns 0-7
    EXPECT_DOUBLE_EQ(halves.at(1, 0).load, 20.0);
    EXPECT_DOUBLE_EQ(halves.at(1, 1).load, 86.0);
    EXPECT_DOUBLE_EQ(halves.at(0, 1).load, 0.0);

    // One region per cell: every share is that cell's share.
    const matimage::RegionTable cells =
        matimage::compute_regions(fixture(), RegionGrid{ROWS, COLS}, 1.0, 25.0, nullptr);
    ASSERT_EQ(cells.regions.size(), static_cast<size_t>(CELLS));
    EXPECT_NEAR(cells.at(27, 15).share_pct, 40.0 / 150 * 100, 1e-9);

    const matimage::RegionTable empty =
        matimage::compute_regions(Values{}, RegionGrid{}, 1.0, 25.0, nullptr);
    for (const matimage::RegionFigures &g : empty.regions) {
        EXPECT_EQ(g.share_pct, 0.0);
        EXPECT_EQ(g.mean, 0.0);
    }

    for (RegionGrid bad :
         {RegionGrid{0, 3}, RegionGrid{3, 0}, RegionGrid{ROWS + 1, 3}, RegionGrid{3, COLS + 1}}) {
        EXPECT_TRUE(matimage::compute_regions(fixture(), bad, 1.0, 25.0, nullptr).regions.empty());
    }
}

TEST(Regions, DifferenceIsBMinusARegionByRegion) {
    const matimage::Calibration cal = five_cm2();
    Values b = fixture();
    put(b, 0, 0, 0.0);    // the front left loses its 10 kPa cell
    put(b, 22, 7, 30.0);  // the rear middle gains a 30 kPa cell
    const matimage::RegionTable ta =
        matimage::compute_regions(fixture(), RegionGrid{}, 1.0, 25.0, &cal);
    const matimage::RegionTable tb = matimage::compute_regions(b, RegionGrid{}, 1.0, 25.0, &cal);
    const auto d = matimage::region_difference(ta, tb);
    ASSERT_TRUE(d.has_value());
    EXPECT_DOUBLE_EQ(d->total_load, 10.0);  // (-10 + 30) kPa on 5 cm²
    EXPECT_DOUBLE_EQ(d->at(0, 0).load, -5.0);
    EXPECT_DOUBLE_EQ(d->at(0, 0).mean, 30.0 - 20.0);
    EXPECT_DOUBLE_EQ(d->at(0, 0).contact_area, -5.0);
    EXPECT_EQ(d->at(0, 0).loaded, -1);
    EXPECT_DOUBLE_EQ(d->at(2, 1).peak, 30.0);
    EXPECT_DOUBLE_EQ(d->at(2, 1).above_area, 5.0);
    EXPECT_NEAR(d->at(2, 2).share_pct, 80.0 / 170 * 100 - 80.0 / 150 * 100, 1e-9);
    EXPECT_EQ(d->at(2, 1).first_col, 5);
    double shares = 0;
    for (const matimage::RegionFigures &g : d->regions)
        shares += g.share_pct;
    EXPECT_NEAR(shares, 0.0, 1e-9);  // shares move, they do not appear

    EXPECT_FALSE(matimage::region_difference(
        ta, matimage::compute_regions(b, RegionGrid{2, 3}, 1.0, 25.0, &cal)));
    EXPECT_FALSE(matimage::region_difference(
        ta, matimage::compute_regions(b, RegionGrid{}, 1.0, 25.0, nullptr)));
}

}  // namespace
