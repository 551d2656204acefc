// Tare: the first N images are the unloaded mat; later images lose each cell's median of them.
#ifndef MATIMAGE_TARE_H
#define MATIMAGE_TARE_H

#include <cstddef>
#include <vector>

#include "frame.h"

namespace matimage {

class Tare {
  public:
    static constexpr size_t MAX_FRAMES = 10000;  // bounds the memory of the baseline samples

    explicit Tare(size_t frames);  // 0: no tare; more than MAX_FRAMES is clamped by the caller

    // Takes one image. While the baseline is being collected the image is kept and false is
    // returned; afterwards the baseline is subtracted in place (never below zero) and true
    // returned.
    bool apply(Frame &f);

    bool collecting() const { return collected_ < wanted_; }
    size_t collected() const { return collected_; }
    size_t wanted() const { return wanted_; }
    const Frame &baseline() const { return baseline_; }

  private:
    void compute_baseline();

    size_t wanted_;
    size_t collected_ = 0;
    std::vector<uint16_t> samples_;  // the baseline images, one after the other
    Frame baseline_{};
};

}  // namespace matimage

#endif
