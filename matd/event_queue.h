// One streaming client's queue of events waiting to be written. Bounded in events and bytes:
// an image that does not fit is skipped (the client sees a gap in the seq numbers); a state
// event that does not fit pushes queued images out (a slow reader gets fewer images, never
// stale state); only when the queue holds nothing but state has the client stopped reading,
// and it is cut off.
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
        auto fits = [&] { return q_.size() < max_events_ && bytes_ + ev->size() <= max_bytes_; };
        if (!fits() && skippable) {
            ++skipped_;
            return Push::SKIPPED;
        }
        // The front entry may be on the wire already; later images make room, newest last.
        for (size_t i = q_.size(); !fits() && i-- > 1;) {
            if (!q_[i].skippable) continue;
            bytes_ -= q_[i].ev->size();
            q_.erase(q_.begin() + static_cast<std::ptrdiff_t>(i));
            ++skipped_;
        }
        if (!fits()) return Push::OVERFLOW;
        bytes_ += ev->size();
        q_.push_back(Entry{std::move(ev), skippable});
        return Push::QUEUED;
    }
    bool empty() const { return q_.empty(); }
    size_t size() const { return q_.size(); }
    const std::shared_ptr<const std::string> &front() const { return q_.front().ev; }
    void pop() {
        bytes_ -= q_.front().ev->size();
        q_.pop_front();
    }
    uint64_t skipped() const { return skipped_; }

  private:
    size_t max_events_, max_bytes_;
    size_t bytes_ = 0;
    uint64_t skipped_ = 0;
    struct Entry {
        std::shared_ptr<const std::string> ev;
        bool skippable;
    };
    std::deque<Entry> q_;
};

}  // namespace matd

#endif
