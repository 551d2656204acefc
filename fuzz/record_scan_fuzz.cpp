// A record file as matd scans it (RecordScan: header, image offsets, summary in the file's unit)
// and as read_record_info reads its header, from any bytes: the marks of the images' lines point
// into the input in rising order, and every figure of the summary is a finite number.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_input.h"
#include "metrics.h"
#include "record_file.h"
#include "recording_summary.h"

namespace {

void check_finite(const matimage::Metrics &m) {
    for (double v : {m.total, m.peak, m.mean, m.area_cm2, m.cop_row, m.cop_col, m.si, m.front_pct,
                     m.left, m.right, m.front, m.rear})
        if (!std::isfinite(v)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const matimage::Calibration fallback = [] {
        matimage::Calibration c;
        std::string err;
        c.set({{0, 0}, {4095, 50}}, 20, 25, err);
        return c;
    }();
    matd::RecordScan scan(size % 2 ? &fallback : nullptr);
    matfuzz::feed_text(scan, data, size);
    uint64_t last = 0;
    for (uint64_t i = 0; i < scan.offsets.size(); ++i) {
        matd::FrameIndex::Place at = scan.offsets.locate(i);
        if (at.offset >= size || at.skip > i) __builtin_trap();
        if (i > 0 && at.offset < last) __builtin_trap();
        last = at.offset;
    }
    if (scan.summary.images() != scan.offsets.size()) __builtin_trap();
    const matimage::RecordInfo &info = scan.info();
    if (!(info.contact_threshold >= 0) || !std::isfinite(info.contact_threshold)) __builtin_trap();
    if ((info.unit == "kPa") != (info.cal() != nullptr)) __builtin_trap();
    matimage::RunSummary s = scan.summary.maps().summary(info.contact_threshold, info.cal());
    check_finite(s.peak_metrics);
    check_finite(s.mean_metrics);
    if (!(s.scale_max >= s.peak_metrics.peak)) __builtin_trap();

    // The header alone, read from a stream, says the same about the unit.
    FILE *in = fmemopen(const_cast<uint8_t *>(data), size, "r");
    if (size > 0 && in) {
        matimage::RecordInfo again;
        std::string err;
        matimage::read_record_info(in, again, err, size % 2 ? &fallback : nullptr);
        fclose(in);
        if (again.unit != info.unit && scan.offsets.size() > 0) __builtin_trap();
    }
    return 0;
}
