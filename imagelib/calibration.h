// Units: a mat's calibration turns raw sensor values into pressure (kPa), and its sensor pitch
// turns cells into area (cm²) and pressure on an area into load (N). Without a calibration every
// value is shown as "raw".
//
// The calibration file is text, one statement per line; '#' starts a comment, blank lines are
// ignored, fields are separated by blanks:
//
//   mat-calibration 1           first statement: the format and its version
//   unit kPa                    the unit of the curve's pressures (kPa is the one unit)
//   pitch_mm 12.5 [12.5]        centre-to-centre distance of the cells in mm: along the rows
//                               (front to back), then across (left to right; default: the same)
//   point RAW KPA               one point of the curve raw -> kPa; at least 2, raw strictly
//                               rising (0 .. 65535), kPa never falling (0 .. 100000)
//
// Between points the curve is linear; below the first point it gives the first point's
// pressure, above the last the last one's (a saturated sensor reads no more).
#ifndef MATIMAGE_CALIBRATION_H
#define MATIMAGE_CALIBRATION_H

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "frame.h"

namespace matimage {

struct CurvePoint {
    double raw = 0, kpa = 0;
    bool operator==(const CurvePoint &) const = default;
};

class Calibration {
  public:
    static constexpr size_t MAX_POINTS = 4096;
    static constexpr size_t MAX_TEXT = 1 << 20;  // longest file read
    static constexpr size_t MAX_LINE = 1024;

    // Reads the text format above; false with "line N: what is wrong" in err.
    bool parse(std::string_view text, std::string &err);
    // Reads a whole file (at most MAX_TEXT bytes) and parses it.
    bool read(FILE *in, std::string &err);
    // The text format, which parse reads back to the same curve and pitch.
    std::string to_text(std::string_view comment = {}) const;

    // Sets the curve and pitch directly (checked like the file); false with err when invalid.
    bool set(std::vector<CurvePoint> points, double pitch_row_mm, double pitch_col_mm,
             std::string &err);

    bool valid() const { return points_.size() >= 2; }
    double kpa(double raw) const;
    // The raw value that gives kpa (the curve's inverse; flat parts give their first raw value).
    double raw_for(double kpa) const;
    // Area of one cell in cm², and the load in N of pressure kpa on one cell.
    double cell_area_cm2() const { return pitch_row_mm_ * pitch_col_mm_ / 100.0; }
    double newtons(double kpa) const { return kpa * pitch_row_mm_ * pitch_col_mm_ * 1e-3; }

    const std::vector<CurvePoint> &points() const { return points_; }
    double pitch_row_mm() const { return pitch_row_mm_; }
    double pitch_col_mm() const { return pitch_col_mm_; }

  private:
    std::vector<CurvePoint> points_;
    double pitch_row_mm_ = 0, pitch_col_mm_ = 0;
};

// An image's values in the unit shown: kPa through the calibration, else the raw values.
std::array<double, CELLS> to_units(const Frame &f, const Calibration *cal);

// The name of the unit of pressure values: "kPa" or "raw".
inline const char *unit_name(const Calibration *cal) {
    return cal && cal->valid() ? "kPa" : "raw";
}

}  // namespace matimage

#endif
