// The files a run writes: the record (each image shown and each status text, as they come, and
// the tare's baseline), the metrics CSV (one row per image shown), the GIF (its images wait until
// the end) and at the end the PNG pictures, all on one scale for the run. They are created (and the
// PNG folder checked for writing) before the first image, so a file that cannot be written stops
// padview at once, not after the ride.
#ifndef PADVIEW_RUN_OUTPUTS_H
#define PADVIEW_RUN_OUTPUTS_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "gif_writer.h"
#include "image.h"
#include "options.h"
#include "record_file.h"
#include "viewer.h"

namespace padview {

// What the pictures say about the run: when, and where the images came from.
struct RunSource {
    std::string when;    // "2026-12-18 13:40 CET", or "recorded <start of the file>"
    std::string source;  // "replay of FILE", "live", "live from padstream"
};

class RunOutputs {
  public:
    // cal and font may be null (raw values; pictures without text).
    RunOutputs(const Options &o, const Calibration *cal, const Font *font);
    ~RunOutputs();
    RunOutputs(const RunOutputs &) = delete;
    RunOutputs &operator=(const RunOutputs &) = delete;

    // The values are shown through cal after all (a replayed file's own calibration).
    void set_calibration(const Calibration *cal) { cal_ = cal; }
    // Creates the files; false with the reason logged.
    bool open(const Viewer &viewer);
    // The image the viewer has just shown (time_us: its time since the start of the run, layout:
    // that of the input): a record row, a GIF image, a metrics CSV row.
    void image_shown(const Viewer &viewer, uint64_t time_us, Layout layout);
    // A status text of the mat, and the baseline of a finished tare, for the record.
    void status(std::string_view text);
    void tare_taken(const Frame &baseline);
    // Writes the GIF and the PNGs and closes every file; false when one could not be written
    // (logged).
    bool finish(const Viewer &viewer, const RunSource &run);

  private:
    PictureStyle style(const Viewer &viewer) const;
    PictureText text(const Viewer &viewer, const RunSource &run, const std::string &title,
                     const std::string &metrics) const;
    bool write_pngs(const Viewer &viewer, const RunSource &source);

    const Options &opt_;
    const Calibration *cal_;
    const Font *font_;
    FILE *record_file_ = nullptr;
    FILE *gif_file_ = nullptr;
    FILE *csv_file_ = nullptr;
    std::unique_ptr<RecordWriter> record_;
    GifWriter gif_;
    std::string gif_error_;  // the first failure of the GIF; no more images go to it then
};

}  // namespace padview

#endif
