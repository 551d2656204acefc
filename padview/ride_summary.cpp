/*
 * Prints a finished ride analysis as a text report, taking the figures from the base class and the
 * user's settings from the stored options. The report runs from the ride and segment through load,
 * weight check and strides to the region table, and stops early when there are no images. Units
 * follow from whether the analysis is calibrated.
 */
#include "ride_summary.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>

#include "texts.h"

namespace padview {

using namespace matimage;

// Runs while the base class is being constructed, before o_ exists, so it works from its argument
// alone. The weights are not passed on here; write() hands them to the load check itself.
RideOptions ride_options(const SummaryOptions &o) {
    RideOptions r;
    r.cal = o.cal;
    r.threshold = o.threshold;
    r.tare = o.tare;
    r.grid = o.grid;
    r.area_threshold = o.area_threshold;
    r.from_s = o.from_s;
    r.to_s = o.to_s;
    return r;
}

void RideSummary::write_regions(FILE *out) const {
    const RegionTable m = mean_regions();
    // Only the peak column comes from this table. It is read with the index of the mean table, so
    // both must list the same regions in the same order.
    const RegionTable p = peak_regions();
    if (calibrated()) {
        fprintf(out, TXT_SUM_HEAD_KPA, area_threshold());
    } else {
        fprintf(out, TXT_SUM_HEAD_RAW, area_threshold());
    }
    static const char *const ROW_NAMES[] = TXT_SUM_ROW_NAMES;
    static const char *const COL_NAMES[] = TXT_SUM_COL_NAMES;
    for (size_t i = 0; i < m.regions.size(); ++i) {
        const RegionFigures &g = m.regions[i];
        char name[48], rows[16], cols[16];
        // The worded names cover three bands each way, so another grid size gets numbers instead,
        // counted from 1: band 0 prints as 1.
        if (o_.grid.rows == 3 && o_.grid.cols == 3) {
            snprintf(name, sizeof name, TXT_SUM_REGION_NAME, ROW_NAMES[g.row_band],
                     COL_NAMES[g.col_band]);
        } else {
            snprintf(name, sizeof name, TXT_SUM_REGION_NUMBER, g.row_band + 1, g.col_band + 1);
        }
        snprintf(rows, sizeof rows, TXT_SUM_SPAN, g.first_row, g.last_row);
        snprintf(cols, sizeof cols, TXT_SUM_SPAN, g.first_col, g.last_col);
        fprintf(out, TXT_SUM_ROW, name, rows, cols, g.load, g.share_pct, g.mean, p.regions[i].peak,
                g.contact_area, g.above_area);
    }
}

void RideSummary::write(FILE *out, std::string_view name) const {
    fprintf(out, TXT_SUM_RIDE, std::string(name).c_str());
    // An end given prints both limits, even when the start is 0; a start alone prints the open
    // form; with neither, the whole ride is meant and no line appears.
    if (o_.to_s >= 0) {
        fprintf(out, TXT_SUM_SEGMENT, o_.from_s, o_.to_s);
    } else if (o_.from_s > 0) {
        fprintf(out, TXT_SUM_SEGMENT_OPEN, o_.from_s);
    }
    // Leaves before the figures, which would have no images behind them; the ride and segment
    // lines are already out.
    if (images() == 0) {
        fputs(TXT_SUM_NO_IMAGES, out);
        return;
    }
    const char *load_unit = calibrated() ? "N" : "raw";
    fprintf(out, TXT_SUM_IMAGES, images(), duration_s(), unit_name(calibration()));
    if (o_.tare > 0) fprintf(out, TXT_SUM_TARED, o_.tare);
    if (truncated()) fprintf(out, TXT_SUM_TRUNCATED, MAX_SAMPLES);
    fputc('\n', out);
    fprintf(out, TXT_SUM_LOAD, load_mean(), load_unit, load_min(), load_unit, load_max(),
            load_unit);

    // The load check takes the mean over the complete strides when there are any.
    if (o_.rider_kg < 0 && o_.saddle_kg < 0) {
        // One weight is enough for the check; this line appears only when both are below 0.
        fputs(TXT_SUM_NO_WEIGHT, out);
    } else {
        const LoadCheck c = load_check(o_.rider_kg, o_.saddle_kg);
        char verdict[64];
        switch (c.verdict) {
            case LoadVerdict::AGREES:
                snprintf(verdict, sizeof verdict, TXT_SUM_AGREES, LOAD_TOLERANCE_PCT);
                break;
            case LoadVerdict::LOW:
                snprintf(verdict, sizeof verdict, TXT_SUM_LOW, LOAD_TOLERANCE_PCT);
                break;
            case LoadVerdict::HIGH:
                snprintf(verdict, sizeof verdict, TXT_SUM_HIGH, LOAD_TOLERANCE_PCT);
                break;
            case LoadVerdict::NO_WEIGHT:
                // An empty verdict marks the cases that print their own message, so the comparison
                // line below is skipped for them.
                verdict[0] = '\0';
                fputs(TXT_SUM_BAD_WEIGHT, out);
                break;
            case LoadVerdict::UNCALIBRATED:
                verdict[0] = '\0';
                fputs(TXT_SUM_UNCALIBRATED, out);
                break;
        }
        if (verdict[0]) {
            // A weight not given is held as -1 and shown as 0: a rider of 70 with no saddle weight
            // prints 70 and 0.
            fprintf(out, TXT_SUM_CHECK, std::max(o_.rider_kg, 0.0), std::max(o_.saddle_kg, 0.0),
                    c.expected_n, c.measured_n, c.deviation_pct, verdict);
        }
    }

    const Strides &s = strides();
    switch (s.status) {
        case StrideStatus::FOUND:
            // The rate is the inverse of the period, so a period of 0.5 s prints as 2 strides per
            // second.
            fprintf(out, TXT_SUM_STRIDES, s.count, s.strides_spanned, s.period_s, 1.0 / s.period_s,
                    s.rhythm);
            fprintf(out, TXT_SUM_STRIDE_SPREAD, s.duration_mean_s, s.duration_sd_s,
                    s.duration_cv_pct, s.peak_load_mean, load_unit, s.peak_load_cv_pct);
            break;
        case StrideStatus::NO_RHYTHM:
            fputs(TXT_SUM_NO_RHYTHM, out);
            break;
        case StrideStatus::TOO_SHORT:
            // The length named in the message is twice the longest stride period in the default
            // limits, so it follows a change to them.
            fprintf(out, TXT_SUM_TOO_SHORT, 2.0 * StrideLimits{}.max_period_s);
            break;
        case StrideStatus::NO_LOAD:
            fputs(TXT_SUM_NO_LOAD, out);
            break;
    }

    // The heading tells the reader whether the table below rests on the strides, with their
    // number, or on the ride as a whole.
    if (regions_over_strides()) {
        fprintf(out, TXT_SUM_REGIONS_STRIDES, o_.grid.rows, o_.grid.cols, stride_maps().strides());
    } else {
        fprintf(out, TXT_SUM_REGIONS_RIDE, o_.grid.rows, o_.grid.cols);
    }
    write_regions(out);
}

}  // namespace padview
