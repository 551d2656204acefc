/*
 * Keeps probed entries in a fixed array that remember fills in order and covered searches; a freed
 * slot is not filled again, so CAPACITY limits successful remember calls, not names currently
 * held.
 */
#include "scan_memory.h"

#include <cstring>

bool ScanMemory::remember(const char *name, EntryId id) {
    const size_t len = strlen(name);
    if (n_ == CAPACITY || len > NAME_MAX) return false;
    Entry &e = entries_[n_++];
    memcpy(e.name, name, len + 1);
    e.id = id;
    e.used = true;
    return true;
}

bool ScanMemory::covered(const char *name, bool present, EntryId now) {
    for (size_t i = 0; i < n_; ++i) {
        Entry &e = entries_[i];
        if (!e.used || strcmp(e.name, name) != 0) continue;
        if (present && e.id.ino == now.ino && e.id.rdev == now.rdev) return true;
        e.used = false;
        return false;
    }
    return false;
}
