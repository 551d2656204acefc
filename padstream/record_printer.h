// The printing sink: every accepted record on `out` (an image as one line of 448 comma-separated
// decimals in the A layout, 28 lines of 16 and an empty line in the B layout; a status text as
// "# " + text + line feed), and with a log each status text there too ("-> " + text + line
// feed, the log flushed after it).
#ifndef PADSTREAM_RECORD_PRINTER_H
#define PADSTREAM_RECORD_PRINTER_H

#include <cstdio>

#include "record_sink.h"

class RecordPrinter {
  public:
    // `log` may be null.
    RecordPrinter(FILE *out, FILE *log) : out_(out), log_(log) {}
    void image(const int *values, bool layout_b);
    void status(const int *text, int n);
    // This printer as the parser's sink.
    RecordSink sink();

  private:
    FILE *out_;
    FILE *log_;
};

#endif
