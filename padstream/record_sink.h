// Where the record parser hands every accepted record: an image (448 values, and whether the
// mat asked for the B layout) or a status text (one byte per entry). Printing is one sink
// (record_printer.h). Plain function pointers, so padstream needs no C++ runtime for it.
#ifndef PADSTREAM_RECORD_SINK_H
#define PADSTREAM_RECORD_SINK_H

struct RecordSink {
    void (*image)(void *ctx, const int *values, bool layout_b);
    void (*status)(void *ctx, const int *text, int n);
    void *ctx;
};

#endif
