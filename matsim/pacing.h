// Credit for paced bytes: a line at N baud takes N/10 bytes a second. Credit grows with the time
// that passed and is capped at 10 ms worth (at least 16 bytes), so that a pause (a blocked line,
// no reader) never turns into a burst.
#ifndef MATSIM_PACING_H
#define MATSIM_PACING_H

#include <cstddef>

namespace matsim {

class PacingCredit {
  public:
    explicit PacingCredit(double bytes_per_second);

    // No credit, counted from now (seconds on a monotonic clock).
    void restart(double now);
    // Adds the credit earned since the last call.
    void advance(double now);
    // Whole bytes that may go out now.
    std::size_t allowance() const;
    // n bytes went out; n may exceed the allowance only for unpaced bytes, which cost nothing.
    void spend(std::size_t n);

    double cap() const { return cap_; }

  private:
    double rate_;
    double cap_;
    double credit_ = 0.0;
    double last_ = 0.0;
};

}  // namespace matsim

#endif
