#include "summary.h"

#include <cstdio>

#include "texts.h"

namespace padview {

std::string map_summary(const std::array<double, CELLS> &values, double nc,
                        const Calibration *cal) {
    double peak = 0, sum = 0, rows = 0, cols = 0;
    int contact = 0;
    for (int i = 0; i < CELLS; ++i) {
        if (!(values[i] > nc)) continue;
        ++contact;
        sum += values[i];
        rows += values[i] * (i / COLS), cols += values[i] * (i % COLS);
        peak = values[i] > peak ? values[i] : peak;
    }
    if (contact == 0) return TXT_SUMMARY_NO_CONTACT;
    char buf[256];
    const char *unit = cal ? TXT_SUMMARY_KPA : "";
    int n = snprintf(buf, sizeof buf, TXT_SUMMARY_PRESSURE, peak, unit, sum / contact, unit);
    if (cal)
        n += snprintf(buf + n, sizeof buf - n, TXT_SUMMARY_LOAD, cal->newtons(sum),
                      contact * cal->cell_area_cm2());
    else
        n += snprintf(buf + n, sizeof buf - n, TXT_SUMMARY_TOTAL, sum, contact);
    snprintf(buf + n, sizeof buf - n, TXT_SUMMARY_COP, rows / sum, cols / sum);
    return buf;
}

}  // namespace padview
