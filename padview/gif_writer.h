// An animated GIF of the run in the style of the pictures (image.h), through giflib, with one
// fixed scale for the whole run.
#ifndef PADVIEW_GIF_WRITER_H
#define PADVIEW_GIF_WRITER_H

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "image.h"

namespace padview {

// An animated GIF of the run. Images are kept (in a temporary file, 1.8 KB each, so memory
// stays bounded) until the end, when the run's one scale is known; close() then writes them:
// the first with title, colour bar and labels, the others as the grid only, over it.
class GifWriter {
  public:
    GifWriter() = default;
    ~GifWriter();
    GifWriter(const GifWriter &) = delete;
    GifWriter &operator=(const GifWriter &) = delete;

    bool open(FILE *out, const PictureStyle &style, std::string &err);
    // Images closer than MIN_GAP_US to the last one kept are dropped (GIF delays are counted in
    // hundredths of a second).
    bool add(const std::array<double, CELLS> &values, uint64_t time_us, std::string &err);
    // Writes the GIF on the scale lo .. hi; with no image kept it writes nothing.
    bool close(double lo, double hi, const PictureText &text, std::string &err);

    static constexpr uint64_t MIN_GAP_US = 20000;  // the shortest delay viewers honour
    // Delay of a GIF image in hundredths of a second for a gap in microseconds: at least 2 (the
    // least that viewers honour), at most 65535 (the field's limit), however long the gap.
    static unsigned delay_cs(uint64_t gap_us);

  private:
    FILE *out_ = nullptr;
    FILE *tmp_ = nullptr;
    PictureStyle style_;
    uint64_t kept_ = 0;
    uint64_t last_time_ = 0;
};

}  // namespace padview

#endif
