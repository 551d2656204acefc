#include "event_walk.h"

#include <sys/inotify.h>

#include <climits>
#include <cstring>

bool is_acm_name(const char *name) {
    return strncmp(name, "ttyACM", 6) == 0;
}

void walk_events(const char *buf, size_t numRead, EventSink &sink) {
    constexpr size_t FIXED = sizeof(inotify_event);
    size_t pos = 0;
    while (pos + FIXED <= numRead) {
        inotify_event event;
        memcpy(&event, buf + pos, FIXED);
        if (event.len > numRead - pos - FIXED) break;
        if (event.len != 0) {
            // The kernel pads the name with NULs; a name that fills its field is cut to fit.
            char name[NAME_MAX + 1];
            const char *field = buf + pos + FIXED;
            size_t n = strnlen(field, event.len);
            if (n > NAME_MAX) n = NAME_MAX;
            memcpy(name, field, n);
            name[n] = '\0';
            if (is_acm_name(name)) {
                if (event.mask & IN_CREATE) sink.created(name);
                if (event.mask & IN_DELETE) sink.deleted(name);
            }
        }
        pos += FIXED + event.len;
    }
}
