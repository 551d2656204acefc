/*
 * Formats the figures of one map as a single line of text, each part appended at offset n.
 */
#include "summary.h"

#include <cstdio>

#include "texts.h"

namespace padview {

std::string map_summary(const matimage::Metrics &m) {
    // Without a loaded cell there is no centre of pressure to print, so the line ends here.
    if (m.loaded == 0) return TXT_SUMMARY_NO_CONTACT;
    char buf[256];
    const char *unit = m.calibrated ? TXT_SUMMARY_KPA : "";
    int n = snprintf(buf, sizeof buf, TXT_SUMMARY_PRESSURE, m.peak, unit, m.mean, unit);
    if (m.calibrated)
        n += snprintf(buf + n, sizeof buf - n, TXT_SUMMARY_LOAD, m.total, m.area_cm2);
    else
        n += snprintf(buf + n, sizeof buf - n, TXT_SUMMARY_TOTAL, m.total, m.loaded);
    snprintf(buf + n, sizeof buf - n, TXT_SUMMARY_COP, m.cop_row, m.cop_col);
    return buf;
}

}  // namespace padview
