// The simulated mat's calibration file, as matsim writes it, turns the raw images its sensor
// gives back into the rider model's pressures, cell for cell; and the rider mounts after an
// unloaded start.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "calibration.h"
#include "files.h"
#include "image_generator.h"
#include "mat_stream.h"
#include "process.h"

using testsupport::Process;

namespace {

// Largest kPa per raw step of the curve within half a step of raw: half of it is the rounding
// error allowed.
double slope_at(const matimage::Calibration &c, double raw) {
    const auto &p = c.points();
    double s = 0;
    for (size_t i = 1; i < p.size(); ++i)
        if (raw + 0.5 >= p[i - 1].raw && raw - 0.5 <= p[i].raw)
            s = std::max(s, (p[i].kpa - p[i - 1].kpa) / (p[i].raw - p[i - 1].raw));
    return s;
}

TEST(MatsimCalibration, WrittenFileGivesTheModelsPressuresBack) {
    testsupport::TempDir dir;
    std::string path = dir.file("sim.cal");
    Process w({testsupport::bin("matsim"), "--write-calibration", path});
    auto st = w.wait(20);
    ASSERT_TRUE(st && testsupport::exited_with(*st, 0)) << w.err();
    matimage::Calibration cal;
    std::string err;
    ASSERT_TRUE(cal.parse(testsupport::read_file(path), err)) << err;
    EXPECT_GT(cal.cell_area_cm2(), 0);

    const matsim::ImageGenerator gen(5, 10);
    double top = 0;
    for (std::uint64_t k = 0; k < 200; k += 3) {
        const matsim::Pressures want = gen.pressures(k);
        const matsim::Image raw = gen.frame(k);
        for (size_t i = 0; i < matsim::N_VALUES; ++i) {
            double back = cal.kpa(raw[i]);
            ASSERT_NEAR(back, want[i], 0.5 * slope_at(cal, raw[i]) + 1e-9)
                << "image " << k << " cell " << i << " raw " << raw[i];
            top = std::max(top, back);
        }
    }
    EXPECT_GT(top, 20.0);  // the seat bones, well inside the sensor's range
    EXPECT_LT(top, cal.points().back().kpa);

    Process bad({testsupport::bin("matsim"), "--write-calibration", dir.file("no/such/dir")});
    st = bad.wait(20);
    ASSERT_TRUE(st && testsupport::exited_with(*st, 1)) << bad.err();
    EXPECT_NE(bad.err().find("cannot write"), std::string::npos) << bad.err();
}

TEST(MatsimCalibration, RiderMountsAfterAnUnloadedStart) {
    const matsim::ImageGenerator gen(1, 50);
    auto peak = [&](std::uint64_t k) {
        double p = 0;
        for (double v : gen.pressures(k))
            p = std::max(p, v);
        return p;
    };
    // Unloaded: only the cover (at most 0.9 kPa) and the noise, but not nothing, so a tare has
    // work to do.
    for (std::uint64_t k : {0u, 25u, 49u}) {
        EXPECT_LT(peak(k), 1.4) << k;
        EXPECT_GT(peak(k), 0.2) << k;
    }
    EXPECT_GT(peak(50 + matsim::MOUNT_IMAGES), 20.0);
    // The weight comes on gradually, not in one image.
    EXPECT_LT(peak(52), peak(50 + matsim::MOUNT_IMAGES) / 2);
    // Seconds of --mount-after count at the set rate.
    matsim::MatConfig cfg;
    cfg.fps = 25, cfg.mount_after = 3;
    EXPECT_EQ(matsim::mount_images(cfg), 75u);
}

}  // namespace
