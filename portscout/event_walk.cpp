/*
 * Copies each event's fixed part out of the read buffer, checks that its name lies within the
 * bytes read, and passes ttyACM creations and removals to the sink. Names with a byte outside 0x21
 * to 0x7E go to refused() instead. The name passed on lives in a local buffer, so a sink must copy
 * what it keeps.
 */
#include "event_walk.h"

#include <sys/inotify.h>

#include <climits>
#include <cstring>

#include "text_escape.h"

bool is_acm_name(const char *name) {
    return strncmp(name, "ttyACM", 6) == 0;
}

namespace {

bool usable_byte(unsigned char c) {
    return c > 0x20 && c < 0x7F;
}

}  // namespace

bool is_usable_name(const char *name) {
    for (const char *p = name; *p; ++p) {
        if (!usable_byte(static_cast<unsigned char>(*p))) return false;
    }
    return true;
}

void escape_name(const char *name, char *out, size_t size) {
    mat::escape_into(name, {mat::EscapePolicy::Keep::GRAPHIC_ASCII, mat::EscapePolicy::Mark::HEX},
                     out, size);
}

void walk_events(const char *buf, size_t numRead, EventSink &sink) {
    constexpr size_t FIXED = sizeof(inotify_event);
    size_t pos = 0;
    while (pos + FIXED <= numRead) {
        inotify_event event;
        memcpy(&event, buf + pos, FIXED);
        // The loop condition holds pos + FIXED at or below numRead, so this subtraction cannot
        // wrap.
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
                if (!is_usable_name(name)) {
                    if (event.mask & (IN_CREATE | IN_DELETE)) sink.refused(name);
                } else {
                    if (event.mask & IN_CREATE) sink.created(name);
                    if (event.mask & IN_DELETE) sink.deleted(name);
                }
            }
        }
        // event.len includes the NUL padding, so this reaches the next event however short the
        // name is.
        pos += FIXED + event.len;
    }
}
