// padview --summary's core on any bytes as a record file, with and without a calibration to fall
// back on: both passes, then the text, which must hold no control byte but the line feed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_input.h"
#include "ride_summary.h"

namespace {

const matimage::Calibration &fallback() {
    static const matimage::Calibration cal = [] {
        matimage::Calibration c;
        std::string err;
        c.set({{0, 0}, {800, 3}, {2200, 12}, {4095, 50}}, 20.0, 25.0, err);
        return c;
    }();
    return cal;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    for (int with_cal = 0; with_cal < 2; ++with_cal) {
        padview::SummaryOptions o;
        o.cal = with_cal ? &fallback() : nullptr;
        o.tare = size > 0 ? data[0] % 4 : 0;
        o.rider_kg = 70;
        o.saddle_kg = 10;
        padview::RideSummary s(o);
        for (int pass = 0; pass < 2; ++pass) {
            matimage::StreamParser parser(s);
            matfuzz::in_chunks(data, size, [&](const uint8_t *p, size_t n) {
                parser.feed(reinterpret_cast<const char *>(p), n);
            });
            parser.finish();
            if (pass == 0) s.end_first_pass();
        }
        char *buf = nullptr;
        size_t len = 0;
        FILE *out = open_memstream(&buf, &len);
        if (!out) return 0;
        s.write(out, "ride");
        std::fclose(out);
        for (size_t i = 0; i < len; ++i) {
            const auto c = static_cast<unsigned char>(buf[i]);
            if (c < 0x20 && c != '\n') __builtin_trap();
        }
        std::free(buf);
    }
    return 0;
}
