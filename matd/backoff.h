// The pauses of matd's retries. Backoff: before a failed child is started again, 1 s, doubling
// up to 30 s; back to 1 s once a run has lasted long enough to count as healthy.
#ifndef MATD_BACKOFF_H
#define MATD_BACKOFF_H

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace matd {

class Backoff {
  public:
    static constexpr uint64_t FIRST_MS = 1000;
    static constexpr uint64_t MAX_MS = 30000;
    static constexpr uint64_t HEALTHY_RUN_MS = 60000;

    // A run of run_ms has ended in failure: the pause before the next start.
    uint64_t next_pause_ms(uint64_t run_ms) {
        if (run_ms >= HEALTHY_RUN_MS) pause_ms_ = FIRST_MS;
        uint64_t p = pause_ms_;
        pause_ms_ = std::min(pause_ms_ * 2, MAX_MS);
        return p;
    }
    void reset() { pause_ms_ = FIRST_MS; }

  private:
    uint64_t pause_ms_ = FIRST_MS;
};

// The pause before a device that no probe recognised is probed again: 10 s, 30 s, then every
// 2 min while it stays. A new plug, or a mat found, starts it afresh.
class ReprobePause {
  public:
    static constexpr uint64_t PAUSES_MS[] = {10000, 30000, 120000};
    static constexpr size_t N_PAUSES = sizeof PAUSES_MS / sizeof PAUSES_MS[0];

    uint64_t next_pause_ms() {
        uint64_t p = PAUSES_MS[i_];
        if (i_ + 1 < N_PAUSES) ++i_;
        return p;
    }
    void reset() { i_ = 0; }

  private:
    size_t i_ = 0;
};

}  // namespace matd

#endif
