/*
 * Feeds a record file to a RecordScan in slices of bounded size, closes it at its end and finishes
 * the scan once.
 */
#include "record_scanner.h"

#include <algorithm>

namespace matd {

RecordScanner::RecordScanner(const std::string &path, const matimage::Calibration *fallback)
    : f_(fopen(path.c_str(), "r")), scan_(fallback) {}

RecordScanner::~RecordScanner() {
    if (f_) fclose(f_);
}

bool RecordScanner::step(size_t max_bytes) {
    if (done_) return true;
    char buf[65536];
    size_t left = max_bytes;
    while (f_ && left > 0) {
        size_t n = fread(buf, 1, std::min(left, sizeof buf), f_);
        if (n == 0) break;  // the end, or a read error: what was read counts
        scan_.feed(buf, n);
        left -= n;
    }
    // Bytes left over mean fread returned 0; a full slice leaves the file open for another step.
    if (f_ && left > 0) {
        fclose(f_);
        f_ = nullptr;
    }
    if (f_) return false;
    scan_.finish();
    return done_ = true;
}

}  // namespace matd
