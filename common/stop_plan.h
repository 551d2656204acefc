// Ending a child: its quit line first (where it has one), SIGTERM when it has not ended a while
// later, SIGKILL last, then a last wait before the shell gives up on it. A state machine on clock
// readings (now_us()'s scale) that makes no call itself: the shell does what it says, asks again
// at deadline(), and reports the child's end.
#ifndef MAT_STOP_PLAN_H
#define MAT_STOP_PLAN_H

#include <cstdint>

#include "clock.h"

namespace mat {

class StopPlan {
  public:
    enum class Action {
        NONE,     // nothing to do now: wait until deadline()
        QUIT,     // send the quit line (and close the child's standard input)
        TERM,     // send SIGTERM
        KILL,     // send SIGKILL
        GIVE_UP,  // the child outlived SIGKILL's wait: stop waiting for it
    };
    struct Times {
        std::int64_t quit_ms = 2000;  // after the quit, before SIGTERM
        std::int64_t term_ms = 2000;  // after SIGTERM, before SIGKILL
        std::int64_t kill_ms = 5000;  // after SIGKILL, before giving up
    };

    // has_quit false: the child has no quit line, the plan opens with SIGTERM.
    StopPlan(bool has_quit, Times times) : has_quit_(has_quit), times_(times) {}
    explicit StopPlan(bool has_quit) : StopPlan(has_quit, Times{}) {}

    // Starts the plan at now_us and returns its first action (QUIT, or TERM without a quit).
    // Once started, it returns NONE.
    Action begin(std::int64_t now_us);
    // The action due at now_us: each of TERM, KILL and GIVE_UP once, when its time has come;
    // NONE before that, before begin() and after ended().
    Action due(std::int64_t now_us);
    // When due() has the next action; never before begin(), after ended() and after GIVE_UP.
    Deadline deadline() const;
    // The child has ended (it was reaped): nothing more is due.
    void ended() { stage_ = Stage::OVER; }

    bool begun() const { return stage_ != Stage::IDLE; }
    bool over() const { return stage_ == Stage::OVER; }

  private:
    enum class Stage { IDLE, QUIT_SENT, TERM_SENT, KILL_SENT, OVER };
    Action enter(Stage s, std::int64_t now_us, std::int64_t wait_ms, Action a);

    bool has_quit_;
    Times times_;
    Stage stage_ = Stage::IDLE;
    std::int64_t next_us_ = 0;
};

}  // namespace mat

#endif
