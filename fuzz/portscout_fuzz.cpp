// portscout's cores that see outside bytes: the recognisers, fed what a device sends, and the
// inotify event walk, fed a buffer of events as a read of the inotify descriptor returns it.
#include <sys/inotify.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "event_walk.h"
#include "recognisers.h"

namespace {

class CheckingSink final : public EventSink {
  public:
    void created(const char *name) override { check(name, true); }
    void deleted(const char *name) override { check(name, true); }
    void refused(const char *name) override { check(name, false); }

  private:
    static void check(const char *name, bool usable) {
        if (usable && (!is_acm_name(name) || !is_usable_name(name))) __builtin_trap();
        char escaped[ESCAPED_NAME_LEN];
        escape_name(name, escaped, sizeof escaped);
        for (const char *p = escaped; *p; ++p)
            if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F) __builtin_trap();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    BinPatternMatcher bin;
    AsciiRun ascii;
    BlankLineWait blank;
    IdentReader ident;
    for (size_t i = 0; i < size; ++i) {
        bin.feed(data[i]);
        ascii.feed(data[i]);
        blank.feed(data[i]);
        // The probe takes the identification once feed says it is complete, and reads no more
        // into it; a further line starts afresh.
        if (ident.feed(data[i])) {
            if (std::strlen(ident.ident()) >= IDENT_BUF_LEN) __builtin_trap();
            ident = IdentReader();
        }
    }

    // The walk reads what the kernel wrote into a buffer of BUF_LEN bytes, aligned as for
    // inotify_event.
    alignas(inotify_event) char buf[BUF_LEN];
    size_t n = size < sizeof buf ? size : sizeof buf;
    std::memcpy(buf, data, n);
    CheckingSink sink;
    walk_events(buf, n, sink);
    return 0;
}
