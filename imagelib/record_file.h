// padview's record file: a CSV that describes itself in "#key=value" lines, then one row per
// image: frame number, microseconds since the start, 448 values. Status texts of the mat are
// kept as "# " + text lines, as padstream prints them, so the stream parser reads a record file
// and plain padstream output alike.
#ifndef MATIMAGE_RECORD_FILE_H
#define MATIMAGE_RECORD_FILE_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "frame.h"

namespace matimage {

struct RecordHeader {
    size_t tare = 0;  // images taken as the baseline (values below are tared)
    unsigned threshold = 10;
    std::string start;  // start time, ISO 8601 UTC
};

class RecordWriter {
  public:
    explicit RecordWriter(FILE *out) : out_(out) {}

    // The header goes out with the first line written; "#layout=" comes before the first image.
    void set_header(const RecordHeader &h) { header_ = h; }
    void write_frame(uint64_t frame_no, uint64_t time_us, const Frame &f, Layout layout);
    void write_status(std::string_view text);
    void write_baseline(const Frame &baseline);
    // A "#key=value" line of the writer's own (after the header); control bytes in either part
    // become '?', so the line stays one line.
    void write_meta(std::string_view key, std::string_view value);
    // False once a write has failed.
    bool ok() const { return ok_ && !ferror(out_); }

  private:
    void write_header();

    FILE *out_;
    RecordHeader header_;
    bool header_done_ = false;
    bool layout_done_ = false;
    bool ok_ = true;
};

}  // namespace matimage

#endif
