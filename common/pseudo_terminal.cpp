/*
 * Opens a pty master whose slave can then be opened by path, and makes terminals raw.
 */
#include "pseudo_terminal.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace mat {

int open_pty_master(int extra_flags, char *slave_path, std::size_t size) {
    const int m = posix_openpt(O_RDWR | O_NOCTTY | extra_flags);
    if (m < 0) return -1;
    if (grantpt(m) != 0 || unlockpt(m) != 0 || ptsname_r(m, slave_path, size) != 0) {
        // close() may change errno, so the failing step's value is kept across it.
        const int e = errno;
        close(m);
        errno = e;
        return -1;
    }
    return m;
}

bool set_raw(int fd) {
    termios ts{};
    if (tcgetattr(fd, &ts) != 0) return false;
    cfmakeraw(&ts);
    return tcsetattr(fd, TCSANOW, &ts) == 0;
}

}  // namespace mat
