// A minimal reader of a mat's line for the end-to-end benchmark: it sets the line up as padstream
// does (but blocking, VMIN 1) and reads without parsing anything, CHUNK bytes per read call, until
// the line hangs up. Prints the number of bytes read.
//   padstream_floor_reader CHUNK DEVICE      (DEVICE relative to /dev, e.g. pts/3)
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s CHUNK DEVICE\n", argv[0]);
        return 2;
    }
    const long chunk = std::strtol(argv[1], nullptr, 10);
    static unsigned char buf[4096];
    if (chunk < 1 || chunk > static_cast<long>(sizeof buf)) return 2;
    const std::string path = std::string("/dev/") + argv[2];
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) {
        std::perror(path.c_str());
        return 1;
    }
    termios ts;
    if (tcgetattr(fd, &ts) != 0) return 1;
    cfsetospeed(&ts, B115200);
    cfsetispeed(&ts, 0);
    ts.c_cc[VMIN] = 1;
    ts.c_cc[VTIME] = 0;
    ts.c_iflag &= ~static_cast<tcflag_t>(INLCR | IGNCR | ICRNL | IXON | IXOFF);
    ts.c_oflag &= ~static_cast<tcflag_t>(ONLCR | OCRNL);
    ts.c_lflag &= ~static_cast<tcflag_t>(ISIG | ICANON | ECHO | ECHONL | IEXTEN);
    if (tcsetattr(fd, TCSANOW, &ts) != 0) return 1;
    unsigned long long total = 0;
    for (;;) {
        ssize_t n = read(fd, buf, static_cast<size_t>(chunk));
        if (n > 0) {
            total += static_cast<unsigned long long>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // hang-up (0 or EIO)
        }
    }
    std::printf("%llu\n", total);
    return 0;
}
