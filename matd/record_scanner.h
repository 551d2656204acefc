// One record file read in slices: open, feed a bounded number of bytes per step to a RecordScan,
// so a large file of an earlier run is read between the event loop's other work instead of
// holding it up. The shell's file reads; the reading itself is RecordScan's.
#ifndef MATD_RECORD_SCANNER_H
#define MATD_RECORD_SCANNER_H

#include <cstdio>
#include <memory>
#include <string>

#include "recording_summary.h"

namespace matd {

class RecordScanner {
  public:
    static constexpr size_t SLICE = 256 * 1024;  // bytes per step (about 1 ms of reading)

    RecordScanner(const std::string &path, const matimage::Calibration *fallback);
    ~RecordScanner();
    RecordScanner(const RecordScanner &) = delete;
    RecordScanner &operator=(const RecordScanner &) = delete;

    // Reads up to max_bytes more; true once the whole file has been read (or cannot be).
    bool step(size_t max_bytes = SLICE);
    RecordScan &scan() { return scan_; }

  private:
    FILE *f_;
    RecordScan scan_;
    bool done_ = false;
};

}  // namespace matd

#endif
