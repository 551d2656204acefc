// Pseudo-terminals: a master with its slave unlocked, and raw mode for either end.
#ifndef MAT_PSEUDO_TERMINAL_H
#define MAT_PSEUDO_TERMINAL_H

#include <cstddef>

namespace mat {

// A new pty master (posix_openpt with O_RDWR | O_NOCTTY and extra_flags, e.g. O_CLOEXEC or
// O_NONBLOCK), its slave granted and unlocked, the slave's path in slave_path. The master's
// descriptor, or -1 with errno set (nothing left open).
int open_pty_master(int extra_flags, char *slave_path, std::size_t size);

// Raw mode (cfmakeraw: bytes as they are, no echo, no CR added) on a terminal descriptor; on a
// master it acts on the slave (Linux). False with errno set.
bool set_raw(int fd);

}  // namespace mat

#endif
