// What waits to go to the broker: bounded in messages and bytes. A retained state is kept
// latest-only (a newer one of the same topic takes the older one's place); when full, images
// go first, then metrics, then the oldest event. Pure.
#ifndef MATD_MQTT_QUEUE_H
#define MATD_MQTT_QUEUE_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace matd {

enum class OutKind { STATE, EVENT, METRICS, IMAGE };

struct OutMessage {
    std::string topic, payload;
    int qos = 0;
    bool retain = false;
    OutKind kind = OutKind::EVENT;
};

class OutQueue {
  public:
    static constexpr size_t MAX_MESSAGES = 512;
    static constexpr size_t MAX_BYTES = 8 << 20;

    explicit OutQueue(size_t max_messages = MAX_MESSAGES, size_t max_bytes = MAX_BYTES)
        : max_messages_(max_messages), max_bytes_(max_bytes) {}

    // False when the message itself was dropped (no room, nothing less important to drop).
    bool push(OutMessage m);
    bool empty() const { return q_.empty(); }
    size_t size() const { return q_.size(); }
    size_t bytes() const { return bytes_; }
    const OutMessage &front() const { return q_.front(); }
    void pop();
    // Drops what is worth nothing once late (metrics, images): done while the link is down.
    void drop_stale();
    uint64_t dropped() const { return dropped_; }

  private:
    bool drop_one(OutKind kind);
    static size_t cost(const OutMessage &m) { return m.topic.size() + m.payload.size(); }

    size_t max_messages_, max_bytes_;
    std::deque<OutMessage> q_;
    size_t bytes_ = 0;
    uint64_t dropped_ = 0;
};

}  // namespace matd

#endif
