// One streaming client's queue of events waiting to be written. Bounded in events and bytes:
// an image that does not fit is skipped (the client sees a gap in the seq numbers); a state
// event that does not fit means the client has stopped reading, and it is cut off.
#ifndef MATD_EVENT_QUEUE_H
#define MATD_EVENT_QUEUE_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

namespace matd {

class EventQueue {
  public:
    enum class Push { QUEUED, SKIPPED, OVERFLOW };

    EventQueue(size_t max_events, size_t max_bytes)
        : max_events_(max_events), max_bytes_(max_bytes) {}

    // skippable: an image (a later one replaces it); otherwise the event must get through.
    Push push(std::shared_ptr<const std::string> ev, bool skippable) {
        bool fits = q_.size() < max_events_ && bytes_ + ev->size() <= max_bytes_;
        if (!fits) {
            if (skippable) {
                ++skipped_;
                return Push::SKIPPED;
            }
            return Push::OVERFLOW;
        }
        bytes_ += ev->size();
        q_.push_back(std::move(ev));
        return Push::QUEUED;
    }
    bool empty() const { return q_.empty(); }
    size_t size() const { return q_.size(); }
    const std::shared_ptr<const std::string> &front() const { return q_.front(); }
    void pop() {
        bytes_ -= q_.front()->size();
        q_.pop_front();
    }
    uint64_t skipped() const { return skipped_; }

  private:
    size_t max_events_, max_bytes_;
    size_t bytes_ = 0;
    uint64_t skipped_ = 0;
    std::deque<std::shared_ptr<const std::string>> q_;
};

}  // namespace matd

#endif
