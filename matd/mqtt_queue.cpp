/*
 * Holds the backlog for the broker within a message count and a byte count by dropping messages of
 * lesser kinds. Through every change bytes_ stays the sum of the queued topic and payload sizes.
 * dropped_ counts both messages removed by drop_one and messages push refuses, but not a state
 * replaced by a newer one.
 */
#include "mqtt_queue.h"

#include <algorithm>

namespace matd {

bool OutQueue::drop_one(OutKind kind) {
    auto it =
        std::find_if(q_.begin(), q_.end(), [kind](const OutMessage &m) { return m.kind == kind; });
    if (it == q_.end()) return false;
    bytes_ -= cost(*it);
    q_.erase(it);
    ++dropped_;
    return true;
}

bool OutQueue::push(OutMessage m) {
    if (m.kind == OutKind::STATE) {
        // The newer state takes over the old one's position, so it doesn't go back to the end of
        // the line.
        for (OutMessage &old : q_)
            if (old.kind == OutKind::STATE && old.topic == m.topic) {
                bytes_ = bytes_ - cost(old) + cost(m);
                old = std::move(m);
                return true;
            }
    }
    const size_t need = cost(m);
    if (need > max_bytes_) return ++dropped_, false;
    // What may make room for this message: less important ones, oldest first.
    static constexpr OutKind ORDER[] = {OutKind::IMAGE, OutKind::METRICS, OutKind::EVENT};
    // With 512 events queued, a metric is refused, while a state or an event pushes out the oldest
    // event. Queued states are never dropped here, as ORDER lacks them.
    while (q_.size() >= max_messages_ || bytes_ + need > max_bytes_) {
        bool made_room = false;
        for (OutKind k : ORDER) {
            // An image never pushes out a metric or an event, a metric never an event.
            if (k == OutKind::METRICS && m.kind == OutKind::IMAGE) break;
            if (k == OutKind::EVENT && (m.kind == OutKind::IMAGE || m.kind == OutKind::METRICS))
                break;
            if ((made_room = drop_one(k))) break;
        }
        if (!made_room) return ++dropped_, false;
    }
    bytes_ += need;
    q_.push_back(std::move(m));
    return true;
}

// The queue must not be empty.
void OutQueue::pop() {
    bytes_ -= cost(q_.front());
    q_.pop_front();
}

void OutQueue::drop_stale() {
    while (drop_one(OutKind::IMAGE) || drop_one(OutKind::METRICS)) {
    }
}

}  // namespace matd
