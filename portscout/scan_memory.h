// The entries the first scan probed, so that the device events queued while it ran are neither
// probed a second time nor lost.
//
// The watch on /dev/ is in place before the scan begins, so every entry created during the scan
// has an event in the queue, whether or not the directory reading also returned it. An event
// whose name's entry is still the very one the scan probed (same identity) happened before the
// scan read that entry: the scan's report covers it, and it is passed over. Any other event (the
// entry has gone, or another one has taken the name) is taken as it comes, and the name is
// forgotten, so later events are never held against it.
#ifndef PORTSCOUT_SCAN_MEMORY_H
#define PORTSCOUT_SCAN_MEMORY_H

#include <sys/types.h>

#include <climits>
#include <cstddef>

// What tells two entries of one name apart: the entry's inode and the device it stands for.
struct EntryId {
    ino_t ino;
    dev_t rdev;
};

class ScanMemory {
  public:
    // More ttyACM entries than the driver has minor numbers are not remembered.
    static constexpr size_t CAPACITY = 256;

    // Notes that the scan probed name with identity id; false when the memory is full.
    bool remember(const char *name, EntryId id);
    // Whether an event for name is covered by the scan: the entry now under that name (present,
    // with identity now) is the one the scan probed. Otherwise the name is forgotten.
    bool covered(const char *name, bool present, EntryId now);

  private:
    struct Entry {
        char name[NAME_MAX + 1];
        EntryId id;
        bool used;
    };
    Entry entries_[CAPACITY] = {};
    size_t n_ = 0;  // entries in use or freed, from the start
};

#endif
