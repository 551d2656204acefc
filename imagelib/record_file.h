// padview's record file: a CSV that describes itself in "#key=value" lines, then one row per
// image: frame number (from 1), microseconds since the start, 448 values. Status texts of the mat
// are kept as "# " + text lines, as padstream prints them, so the stream parser reads a record
// file and plain padstream output alike.
//
// The header says what the values mean, so a file replays in its own unit with no other input:
//   #padview-record=1  #rows=28  #columns=16  #tare=N  #threshold=RAW  #start=ISO  #fields=...
//   #unit=kPa|raw                 the unit the values are shown in (the values stay raw, tared)
//   #contact_threshold=X          a cell above X (in that unit) counts as contact
//   #calibration=LINE             one line of the calibration file each (calibration.h's format);
//                                 together they rebuild the same Calibration
//   #tare_taken=ISO               when the tare's baseline was taken (with a tare)
//   #baseline=v,v,...             the 448 values subtracted (with a tare)
//   #layout=A|B                   of the input, written with the first image
// Older files lack the lines from #unit on; a reader then takes the values as raw (or through a
// calibration given to it) with the default thresholds.
#ifndef MATIMAGE_RECORD_FILE_H
#define MATIMAGE_RECORD_FILE_H

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "calibration.h"
#include "frame.h"

namespace matimage {

struct RecordHeader {
    size_t tare = 0;          // images taken as the baseline (values below are tared)
    unsigned threshold = 10;  // the raw threshold ("#threshold=")
    std::string start;        // start time, ISO 8601 UTC
    // The mat's calibration when the values are shown in kPa; nullptr (or an invalid one): raw.
    // The writer copies what it needs when the header goes out.
    const Calibration *calibration = nullptr;
    // The contact threshold in the unit shown; unset: the library's default for that unit
    // (contact_threshold() with the raw threshold above).
    std::optional<double> contact_threshold;
    std::string tare_taken;  // when the baseline was taken, ISO 8601 UTC; empty: not written
};

class RecordWriter {
  public:
    explicit RecordWriter(FILE *out) : out_(out) {}

    // The header goes out with the first line written; "#layout=" comes before the first image.
    void set_header(const RecordHeader &h) { header_ = h; }
    // One image; the writer numbers them 1, 2, 3 ... Returns the number given.
    uint64_t write_frame(uint64_t time_us, const Frame &f, Layout layout);
    void write_status(std::string_view text);
    void write_baseline(const Frame &baseline);
    // A "#key=value" line of the writer's own (after the header); control bytes in either part
    // become '?', so the line stays one line.
    void write_meta(std::string_view key, std::string_view value);
    // Images written so far.
    uint64_t frames() const { return frames_; }
    // False once a write has failed.
    bool ok() const { return ok_ && !ferror(out_); }

  private:
    void write_header();
    void put(const std::string &s);

    FILE *out_;
    RecordHeader header_;
    bool header_done_ = false;
    bool layout_done_ = false;
    bool ok_ = true;
    uint64_t frames_ = 0;
};

// What a record file's header says, read back.
struct RecordInfo {
    bool is_record = false;         // "#padview-record=" was seen
    std::string unit = "raw";       // "kPa" or "raw"; older files without "#unit=": raw
    unsigned threshold = 10;        // raw threshold
    double contact_threshold = 10;  // in unit
    size_t tare = 0;
    std::string start, tare_taken;
    std::optional<Frame> baseline;
    // The calibration the file carries (valid() when it has one), or the fallback given to the
    // reader for an older file whose unit is kPa.
    Calibration calibration;
    // Every other "#key=value" line (the writer's own, e.g. a name or a note): the first value of
    // each key, apart from "end", whose last value is kept.
    std::map<std::string, std::string> meta;

    // The calibration to show the values with, or nullptr for raw values.
    const Calibration *cal() const { return calibration.valid() ? &calibration : nullptr; }
};

// Gathers a RecordInfo from the "#key=value" lines of a record file (in the order they come),
// e.g. from a StreamParser sink's on_meta. finish() completes it: the calibration is built and
// the contact threshold chosen; lines taken after that only add to meta.
class RecordInfoReader {
  public:
    static constexpr size_t MAX_META = 64;          // other keys kept
    static constexpr size_t MAX_META_VALUE = 4096;  // bytes kept of a value
    // fallback: the calibration to use for a file that says "#unit=kPa" but carries none (files
    // from before the calibration was written into them); may be null.
    explicit RecordInfoReader(const Calibration *fallback = nullptr) : fallback_(fallback) {}
    void take(std::string_view key, std::string_view value);
    // Builds the calibration from the "#calibration=" lines. False with err when they do not make
    // one (then the values are raw); the rest of the info stays usable.
    bool finish(std::string &err);
    bool finished() const { return finished_; }
    const RecordInfo &info() const { return info_; }
    RecordInfo &info() { return info_; }

  private:
    const Calibration *fallback_;
    RecordInfo info_;
    std::string cal_text_;
    std::optional<double> contact_;
    bool cal_too_long_ = false, finished_ = false;
};

// Reads the header of a record file from in: every "#key=value" line before the first image (at
// most MAX_RECORD_HEADER bytes), then completes it. Saved padstream output gives an info with
// is_record false (raw values). False with err when a read fails or the calibration lines do not
// make a calibration; info is filled as far as it goes either way. in is left past what was read.
constexpr size_t MAX_RECORD_HEADER = 4 << 20;
bool read_record_info(FILE *in, RecordInfo &info, std::string &err,
                      const Calibration *fallback = nullptr);

}  // namespace matimage

#endif
