// Walk over the events of one inotify read: which ttyACM entries were created or removed.
#ifndef PORTSCOUT_EVENT_WALK_H
#define PORTSCOUT_EVENT_WALK_H

#include <cstddef>

// Room for ten events of the largest size: 16-byte fixed part plus a name of NAME_MAX + 1.
constexpr size_t BUF_LEN = 2720;

// An entry portscout looks at: "ttyACM" and whatever follows, the bare "ttyACM" included.
bool is_acm_name(const char *name);

class EventSink {
  public:
    virtual ~EventSink() = default;
    virtual void created(const char *name) = 0;
    virtual void deleted(const char *name) = 0;
};

// Hands every named ttyACM event in buf[0, numRead) to sink in order; for an event that carries
// both, creation comes first. Nameless events are skipped. An event that would reach past
// numRead is not read.
void walk_events(const char *buf, size_t numRead, EventSink &sink);

#endif
