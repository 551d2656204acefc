// portscout's report lines as matd reads them: any line gives a report, and a plugged or
// unplugged one only names a device matd accepts; so does a probe's error line, whose reason
// holds no control byte.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "report_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view all(reinterpret_cast<const char *>(data), size);
    size_t pos = 0;
    while (pos <= all.size()) {
        size_t nl = all.find('\n', pos);
        if (nl == std::string_view::npos) nl = all.size();
        matd::Report r = matd::parse_report_line(all.substr(pos, nl - pos));
        if (r.kind == matd::ReportKind::PLUGGED || r.kind == matd::ReportKind::UNPLUGGED) {
            if (!matd::valid_device_name(r.name)) __builtin_trap();
        }
        if (r.kind == matd::ReportKind::PLUGGED && r.speed <= 0) __builtin_trap();
        if (auto f = matd::parse_probe_failure(all.substr(pos, nl - pos))) {
            if (!f->name.empty() && !matd::valid_device_name(f->name)) __builtin_trap();
            for (char c : f->reason)
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) __builtin_trap();
        }
        pos = nl + 1;
    }
    return 0;
}
