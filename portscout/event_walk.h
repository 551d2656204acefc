// Walk over the events of one inotify read: which ttyACM entries were created or removed.
#ifndef PORTSCOUT_EVENT_WALK_H
#define PORTSCOUT_EVENT_WALK_H

#include <climits>
#include <cstddef>

// Room for ten events of the largest size: 16-byte fixed part plus a name of NAME_MAX + 1.
constexpr size_t BUF_LEN = 2720;

// An entry portscout looks at: "ttyACM" and whatever follows, the bare "ttyACM" included.
bool is_acm_name(const char *name);

// Whether a ttyACM name may be probed and written in a report line: printable ASCII without
// blanks only. A line feed or another control character would let a name forge report lines or
// reach a terminal as a control sequence, a blank would split the line's fields.
bool is_usable_name(const char *name);

// Room for any name written by escape_name: each byte as \xNN at worst, and the NUL.
constexpr size_t ESCAPED_NAME_LEN = 4 * NAME_MAX + 1;

// name with every byte outside printable ASCII without blanks written as \xNN, NUL-terminated,
// cut to fit size bytes.
void escape_name(const char *name, char *out, size_t size);

class EventSink {
  public:
    virtual ~EventSink() = default;
    virtual void created(const char *name) = 0;
    virtual void deleted(const char *name) = 0;
    // A ttyACM event whose name is not usable; neither created nor deleted is called for it.
    virtual void refused(const char *name) = 0;
};

// Hands every named ttyACM event in buf[0, numRead) to sink in order; for an event that carries
// both, creation comes first. Nameless events are skipped. An event that would reach past
// numRead is not read.
void walk_events(const char *buf, size_t numRead, EventSink &sink);

#endif
