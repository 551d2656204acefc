// Bytes in, whole lines out, each cut at a limit so that no line grows without bound: the lines
// padview reads from the reader's standard error and from the --commands file.
#ifndef PADVIEW_LINE_COLLECTOR_H
#define PADVIEW_LINE_COLLECTOR_H

#include <cstddef>
#include <string>

namespace padview {

class LineCollector {
  public:
    // max: bytes kept of a line; the rest of a longer line is dropped up to its line feed.
    explicit LineCollector(size_t max) : max_(max) {}
    // Takes one byte; true when it ended a line, which line() then holds (a CR before the line
    // feed dropped) until the next line ends.
    bool feed(char c);
    const std::string &line() const { return line_; }

  private:
    size_t max_;
    std::string partial_, line_;
};

}  // namespace padview

#endif
