/*
 * Writes the output files of a run, each one only if its option is set. open() creates them before
 * the first image, image_shown() adds each image to the record, the GIF and the CSV, and finish()
 * closes these and then draws the PNGs. A null file pointer means not wanted or already closed,
 * and the methods and the destructor go by that. The colour scale depends on the highest value of
 * the whole run, so the GIF gets it only when it is closed.
 */
#include "run_outputs.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cinttypes>
#include <cstring>

#include "log.h"
#include "summary.h"
#include "texts.h"

namespace padview {

namespace {

// The time is in UTC, as in "2026-12-18T12:40:00Z"; "unknown" stays in the buffer when gmtime_r
// cannot convert the time.
std::string start_time_text() {
    time_t t = time(nullptr);
    tm utc;
    char buf[64] = "unknown";
    if (gmtime_r(&t, &utc)) strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return buf;
}

FILE *create(const std::string &path, const char *mode) {
    FILE *f = fopen(path.c_str(), mode);
    if (!f) log_line(TXT_CANNOT_CREATE, path.c_str(), strerror(errno));
    return f;
}

// The one scale of the run's pictures: --range, or 0 to the run's highest value.
void run_scale(const Viewer &viewer, double &lo, double &hi) {
    // Starting at 0 keeps the top at 0 when no cell of the peak map is above it.
    double top = 0;
    for (double v : viewer.maps().peak())
        top = v > top ? v : top;
    viewer.image_range(top, lo, hi);
}

// Closes a file of the run; false (logged) when this or an earlier write failed.
bool close_written(FILE *&f, bool written, const std::string &path) {
    // fclose writes out what is still buffered, so a full disk may show only here. The pointer is
    // cleared even on failure, since the stream is gone either way and the destructor must not
    // close it again.
    if (fclose(f) != 0) written = false;
    f = nullptr;
    if (!written) log_line(TXT_WRITING_FAILED, path.c_str());
    return written;
}

}  // namespace

RunOutputs::RunOutputs(const Options &o, const Calibration *cal, const Font *font)
    : opt_(o), cal_(cal), font_(font) {}

RunOutputs::~RunOutputs() {
    // Only on a way out before finish(): the files are left as far as they were written.
    for (FILE *f : {record_file_, gif_file_, csv_file_})
        if (f) fclose(f);
}

// The GIF and the PNGs share this style. open() passes cal_ to the record header and the GIF's
// style, so set_calibration() has to come before open() to reach them.
PictureStyle RunOutputs::style(const Viewer &viewer) const {
    return {opt_.view.map,       opt_.cell,
            opt_.view.orient,    cal_ ? std::string(TXT_BAR_KPA) : std::string(TXT_BAR_RAW),
            viewer.no_contact(), font_};
}

PictureText RunOutputs::text(const Viewer &viewer, const RunSource &run, const std::string &title,
                             const std::string &metrics) const {
    // The subtitle joins when, source, image count and unit in that order; the GIF passes empty
    // metrics, as it covers many images.
    std::string count = plural(viewer.frames_shown(), TXT_IMAGE, TXT_IMAGES);
    std::string sub = run.when + TXT_DOT + run.source + TXT_DOT + count + TXT_DOT +
                      (cal_ ? TXT_UNIT_KPA : TXT_UNIT_RAW);
    return {title, sub, metrics};
}

bool RunOutputs::open(const Viewer &viewer) {
    // On a false return the files already created stay open, and the destructor closes them.
    if (!opt_.record.empty()) {
        if (!(record_file_ = create(opt_.record, "w"))) return false;
        record_ = std::make_unique<RecordWriter>(record_file_);
        RecordHeader h;
        h.tare = opt_.view.tare;
        h.threshold = opt_.view.threshold;
        h.start = start_time_text();
        h.calibration = cal_;  // the file then replays in kPa by itself
        h.contact_threshold = viewer.no_contact();
        record_->set_header(h);
    }
    if (!opt_.metrics_csv.empty()) {
        if (!(csv_file_ = create(opt_.metrics_csv, "w"))) return false;
        fprintf(csv_file_,
                "image,seconds,unit,total,peak,mean,loaded,area_cm2,cop_row,cop_col,"
                "symmetry_pct,front_pct,left,right,front,rear\n");
    }
    if (!opt_.gif.empty()) {
        if (!(gif_file_ = create(opt_.gif, "wb"))) return false;
        std::string err;
        if (!gif_.open(gif_file_, style(viewer), err)) {
            log_line(TXT_FILE_PROBLEM, opt_.gif.c_str(), err.c_str());
            return false;
        }
    }
    if (!opt_.png_dir.empty()) {
        const char *dir = opt_.png_dir.c_str();
        // A folder that already exists is fine. mkdir makes only the last level, so a missing
        // parent is an error.
        if (mkdir(dir, 0777) != 0 && errno != EEXIST) {
            log_line(TXT_CANNOT_CREATE, dir, strerror(errno));
            return false;
        }
        // An existing folder may still refuse new files, so one is created and removed as a test.
        // mkstemp replaces the X's in place, after which probe holds the real name for unlink.
        std::string probe = opt_.png_dir + "/.padview-XXXXXX";
        int fd = mkstemp(probe.data());
        if (fd < 0) {
            log_line(TXT_CANNOT_WRITE_INTO, dir, strerror(errno));
            return false;
        }
        close(fd);
        unlink(probe.c_str());
    }
    return true;
}

void RunOutputs::status(std::string_view text) {
    // This tests record_, which finish() leaves set after closing its file, so no status, baseline
    // or image may come after finish().
    if (record_) record_->write_status(text);
}

void RunOutputs::tare_taken(const Frame &baseline) {
    if (record_) record_->write_baseline(baseline);
}

void RunOutputs::image_shown(const Viewer &viewer, uint64_t time_us, Layout layout) {
    if (record_) record_->write_frame(time_us, viewer.last_tared(), layout);
    // After a first failure the GIF gets no more images, but the run goes on and finish() reports
    // the error. Since an empty gif_error_ means no failure, a failed add() without a message gets
    // a text of its own.
    if (gif_file_ && gif_error_.empty()) {
        if (!gif_.add(viewer.last(), time_us, gif_error_) && gif_error_.empty())
            gif_error_ = "GIF not open";
    }
    if (!csv_file_) return;
    const Metrics &m = viewer.metrics();
    // The row is written in pieces that must add up to the 16 columns of the header in open().
    // This piece has seven values and the comma before the area; a time_us of 1500000 is written
    // as 1.500000.
    fprintf(csv_file_, "%" PRIu64 ",%.6f,%s,%.3f,%.3f,%.3f,%d,", viewer.frames_shown(),
            time_us / 1e6, unit_name(cal_), m.total, m.peak, m.mean, m.loaded);
    // Without a calibration the area stays empty, but its comma is already there.
    if (m.calibrated) fprintf(csv_file_, "%.2f", m.area_cm2);
    // Both branches write four commas, so left to rear keep their columns when there is no centre
    // of pressure.
    if (m.has_cop)
        fprintf(csv_file_, ",%.3f,%.3f,%.2f,%.2f", m.cop_row, m.cop_col, m.si, m.front_pct);
    else
        fputs(",,,,", csv_file_);
    fprintf(csv_file_, ",%.3f,%.3f,%.3f,%.3f\n", m.left, m.right, m.front, m.rear);
}

bool RunOutputs::write_pngs(const Viewer &viewer, const RunSource &source) {
    if (opt_.png_dir.empty()) return true;
    if (!viewer.has_image()) {
        log_line(TXT_NO_PNG);
        return true;
    }
    // The maps and their figures from the shared library, on the viewer's contact threshold.
    RunSummary run = viewer.maps().summary(viewer.no_contact(), cal_);
    // The entries point into run and the viewer, so both must outlive the loop.
    struct Out {
        const char *name;
        const char *title;
        const std::array<double, CELLS> *values;
        const Metrics *metrics;
    } outs[] = {{"peak.png", TXT_TITLE_PEAK, &run.peak, &run.peak_metrics},
                {"mean.png", TXT_TITLE_MEAN, &run.mean, &run.mean_metrics},
                {"last.png", TXT_TITLE_LAST, &viewer.last(), &viewer.metrics()}};
    double lo, hi;
    run_scale(viewer, lo, hi);
    bool ok = true;
    for (const Out &o : outs) {
        PictureText words = text(viewer, source, o.title, map_summary(*o.metrics));
        Image img = draw_picture(*o.values, lo, hi, style(viewer), words);
        std::string path = opt_.png_dir + "/" + o.name, err;
        FILE *f = fopen(path.c_str(), "wb");
        // A picture that fails does not stop the others; it only makes the result false.
        if (!f) {
            log_line(TXT_CANNOT_CREATE, path.c_str(), strerror(errno));
            ok = false;
            continue;
        }
        bool w = write_png(f, img, err);
        // errno is taken only when write_png succeeded, so that its own message is not
        // overwritten.
        if (fclose(f) != 0 && w) w = false, err = strerror(errno);
        if (!w) {
            log_line(TXT_FILE_PROBLEM, path.c_str(), err.c_str());
            ok = false;
        }
    }
    return ok;
}

bool RunOutputs::finish(const Viewer &viewer, const RunSource &run) {
    bool ok = true;
    // Each output is finished even if an earlier one failed; ok only collects the result. ferror()
    // below is evaluated before close_written() closes the stream.
    if (record_file_ && !close_written(record_file_, record_->ok(), opt_.record)) ok = false;
    if (csv_file_ && !close_written(csv_file_, !ferror(csv_file_), opt_.metrics_csv)) ok = false;
    if (gif_file_) {
        double lo, hi;
        run_scale(viewer, lo, hi);
        std::string err = gif_error_;
        // An error from an earlier image skips gif_.close() and is the one logged.
        bool w = err.empty() && gif_.close(lo, hi, text(viewer, run, TXT_TITLE_RUN, ""), err);
        if (fclose(gif_file_) != 0 && w) w = false, err = strerror(errno);
        gif_file_ = nullptr;
        if (!w) {
            log_line(TXT_FILE_PROBLEM, opt_.gif.c_str(), err.c_str());
            ok = false;
        } else if (!viewer.has_image()) {
            // open() has already created the file, so a GIF without images is removed again, and
            // this does not count as a failure.
            unlink(opt_.gif.c_str());
            log_line(TXT_NO_GIF);
        }
    }
    if (!write_pngs(viewer, run)) ok = false;
    return ok;
}

}  // namespace padview
