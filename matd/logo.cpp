/*
 * Loads a PNG into memory in blocks, refusing it by size first and by signature second.
 */
#include "logo.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace matd {

bool png_signature(std::string_view bytes) {
    static constexpr unsigned char SIG[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    return bytes.size() >= sizeof SIG && memcmp(bytes.data(), SIG, sizeof SIG) == 0;
}

bool read_logo(const std::string &path, std::string &bytes, std::string &error) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return error = "cannot read the logo " + path + ": " + strerror(errno), false;
    bytes.clear();
    char buf[65536];
    ssize_t n = 0;
    // Stops once the limit is passed, so a huge or endless file costs at most the limit plus one
    // block; the size check below then refuses it. Exactly 512 KB still passes.
    while (bytes.size() <= MAX_LOGO_BYTES) {
        n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.append(buf, static_cast<size_t>(n));
    }
    // Keeps read's errno, which close() may change, for the message.
    int err = errno;
    close(fd);
    if (n < 0) return error = "cannot read the logo " + path + ": " + strerror(err), false;
    if (bytes.size() > MAX_LOGO_BYTES)
        return error = "the logo " + path + " is larger than 512 KB", false;
    if (!png_signature(bytes)) return error = "the logo " + path + " is no PNG file", false;
    return true;
}

}  // namespace matd
