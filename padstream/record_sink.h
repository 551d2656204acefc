// Where the record parser hands every accepted record: an image (448 values, and whether the
// mat asked for the B layout) or a status text (one byte per entry). Printing is one sink
// (record_printer.h); a sink makes no system call of its own.
#ifndef PADSTREAM_RECORD_SINK_H
#define PADSTREAM_RECORD_SINK_H

class RecordSink {
  public:
    virtual void image(const int *values, bool layout_b) = 0;
    virtual void status(const int *text, int n) = 0;

  protected:
    ~RecordSink() = default;
};

#endif
