// padview: shows padstream's pressure images as a live heatmap in the terminal, records and
// replays them, and writes pictures that explain themselves. main reads the options and the files
// they name (calibration, font); App (app.cpp) runs the viewer.
#include <errno.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app.h"
#include "log.h"
#include "options.h"
#include "ride_summary.h"
#include "texts.h"

using namespace padview;

namespace {

// A whole small file (at most max bytes). False with errno set, or EFBIG when it is larger.
bool read_small_file(const std::string &path, size_t max, std::vector<uint8_t> &out) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return false;
    uint8_t buf[65536];
    size_t n;
    bool ok = true;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
        if (out.size() + n > max) {
            errno = EFBIG;
            ok = false;
            break;
        }
        out.insert(out.end(), buf, buf + n);
    }
    if (ok && ferror(f)) ok = false;
    fclose(f);
    return ok;
}

// --summary: the file read twice through the parser (the strides need the whole ride first),
// then the analysis on standard output.
int print_summary(const Options &o, const Calibration *cal) {
    SummaryOptions so;
    so.cal = cal;
    so.threshold = o.view.threshold;
    so.tare = o.view.tare;
    so.grid = {o.region_rows, o.region_cols};
    so.area_threshold = o.area_above;
    so.rider_kg = o.rider_kg;
    so.saddle_kg = o.saddle_kg;
    so.from_s = o.segment_from_s;
    so.to_s = o.segment_to_s;
    RideSummary summary(so);
    const bool read = analyse_passes(summary, [&](StreamParser &parser) {
        FILE *f = fopen(o.summary.c_str(), "rb");
        if (!f) {
            log_line(TXT_CANNOT_OPEN, o.summary.c_str(), strerror(errno));
            return false;
        }
        const int saved = feed_stream(f, parser);
        fclose(f);
        if (saved) log_line(TXT_CANNOT_READ, o.summary.c_str(), strerror(saved));
        return saved == 0;
    });
    if (!read) return 1;
    summary.write(stdout, o.summary);
    return fflush(stdout) == 0 && !ferror(stdout) ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    Options o;
    std::string err;
    if (!parse_options(argc, argv, getenv("COLORTERM"), o, err)) {
        log_line(TXT_BAD_COMMAND_LINE, err.c_str());
        return 2;
    }
    if (o.help) {
        fputs(HELP, stdout);
        return 0;
    }
    if (o.version) {
        puts("padview " PADVIEW_VERSION);
        return 0;
    }
    Calibration cal;
    if (!o.calibration.empty()) {
        std::vector<uint8_t> bytes;
        if (!read_small_file(o.calibration, Calibration::MAX_TEXT, bytes)) {
            log_line(TXT_CANNOT_OPEN, o.calibration.c_str(), strerror(errno));
            return 1;
        }
        if (!cal.parse(std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()),
                       err)) {
            log_line(TXT_FILE_PROBLEM, o.calibration.c_str(), err.c_str());
            return 1;
        }
        o.view.cal = &cal;
    }
    if (!o.summary.empty()) return print_summary(o, o.view.cal);
    // The pictures' text needs an outline font; without one they are drawn without text.
    Font font;
    if (!o.png_dir.empty() || !o.gif.empty()) {
        for (const std::string &path : font_candidates(getenv("PADVIEW_FONT"))) {
            std::vector<uint8_t> bytes;
            if (read_small_file(path, 64u << 20, bytes) && font.load(std::move(bytes), err)) break;
        }
        if (!font.ok()) log_line(TXT_NO_FONT);
    }
    App app(o, o.view.cal, font.ok() ? &font : nullptr);
    return app.run();
}
