// Where a record file's images begin, in bounded memory: the offset of every stride-th image's
// line, the stride doubling (every other mark dropped) whenever the marks would pass MAX_MARKS.
// Reading image i then means seeking to the mark before it and skipping `skip` images. A one-hour
// file at 25 images/s keeps 1024 marks (8 KB) instead of 90000 offsets (720 KB). Pure.
#ifndef MATD_FRAME_INDEX_H
#define MATD_FRAME_INDEX_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace matd {

class FrameIndex {
  public:
    static constexpr size_t MAX_MARKS = 1024;

    // The next image's line begins at offset.
    void add(uint64_t offset) {
        if (count_ % stride_ == 0) {
            if (marks_.size() == MAX_MARKS) {
                for (size_t i = 0; i < MAX_MARKS / 2; ++i)
                    marks_[i] = marks_[2 * i];
                marks_.resize(MAX_MARKS / 2);
                stride_ *= 2;
            }
            if (count_ % stride_ == 0) marks_.push_back(offset);
        }
        ++count_;
    }
    uint64_t size() const { return count_; }

    struct Place {
        uint64_t offset = 0;  // a line's start at or before image i
        uint64_t skip = 0;    // images from there to image i
    };
    // Image i (from 0, below size()).
    Place locate(uint64_t i) const {
        uint64_t m = i / stride_;
        return Place{marks_[static_cast<size_t>(m)], i - m * stride_};
    }

  private:
    std::vector<uint64_t> marks_;
    uint64_t count_ = 0, stride_ = 1;
};

}  // namespace matd

#endif
