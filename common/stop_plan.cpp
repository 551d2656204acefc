/*
 * A stop runs through begin(), then due(), one stage per call; enter() records each stage and when
 * the next is due.
 */
#include "stop_plan.h"

namespace mat {

StopPlan::Action StopPlan::enter(Stage s, std::int64_t now_us, std::int64_t wait_ms, Action a) {
    stage_ = s;
    // The wait counts from now_us, not from the previous due time: with the default times, a TERM
    // handed out late at 2.5 s puts KILL at 4.5 s.
    next_us_ = now_us + (wait_ms > 0 ? wait_ms * 1000 : 0);
    return a;
}

StopPlan::Action StopPlan::begin(std::int64_t now_us) {
    // ended() also leaves IDLE, so a child reaped before begin() gets no signal.
    if (stage_ != Stage::IDLE) return Action::NONE;
    if (has_quit_) return enter(Stage::QUIT_SENT, now_us, times_.quit_ms, Action::QUIT);
    return enter(Stage::TERM_SENT, now_us, times_.term_ms, Action::TERM);
}

StopPlan::Action StopPlan::due(std::int64_t now_us) {
    if (stage_ == Stage::IDLE || stage_ == Stage::OVER || now_us < next_us_) return Action::NONE;
    switch (stage_) {
        case Stage::QUIT_SENT:
            return enter(Stage::TERM_SENT, now_us, times_.term_ms, Action::TERM);
        case Stage::TERM_SENT:
            return enter(Stage::KILL_SENT, now_us, times_.kill_ms, Action::KILL);
        case Stage::KILL_SENT:
            stage_ = Stage::OVER;
            return Action::GIVE_UP;
        default:
            return Action::NONE;
    }
}

Deadline StopPlan::deadline() const {
    if (stage_ == Stage::IDLE || stage_ == Stage::OVER) return Deadline::never();
    return Deadline::at_us(next_us_);
}

}  // namespace mat
