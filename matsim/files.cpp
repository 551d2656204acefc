/*
 * Does the simulator's file work and reports failures in three ways. open_or_die and make_link end
 * the process, read_capture and write_calibration hand the failure to the caller, and
 * write_account_file prints a message and carries on.
 */
#include "files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "image_generator.h"

namespace matsim {

std::FILE *open_or_die(const std::string &path, const char *mode) {
    std::FILE *f = std::fopen(path.c_str(), mode);
    if (!f) {
        std::fprintf(stderr, "matsim: cannot open %s: errno=%d (%s)\n", path.c_str(), errno,
                     std::strerror(errno));
        std::exit(1);
    }
    return f;
}

// Appends to out without clearing it, so bytes already there count towards the limit.
bool read_capture(const std::string &path, std::vector<std::uint8_t> &out) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::uint8_t buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        // Tested before the insert, so out does not grow past 67,108,864 bytes; a capture of
        // exactly that size is accepted.
        if (static_cast<long>(out.size() + n) > MAX_REPLAY_BYTES) {
            std::fclose(f);
            // Set after fclose, which may change errno itself.
            errno = EFBIG;
            return false;
        }
        out.insert(out.end(), buf, buf + n);
    }
    // fread returns 0 at the end of the file and on an error alike; ferror tells them apart.
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

void write_account_file(const std::string &path, const matsim::MatStream &mat) {
    if (path.empty()) return;
    std::FILE *f = std::fopen(path.c_str(), "w");
    if (!f) {
        std::fprintf(stderr, "matsim: cannot write %s: errno=%d (%s)\n", path.c_str(), errno,
                     std::strerror(errno));
        return;
    }
    matsim::write_account(f, mat.account());
    // Buffered text may reach the file only at fclose, so a full disk can first show here.
    if (std::fclose(f) != 0) {
        std::fprintf(stderr, "matsim: cannot write %s: errno=%d (%s)\n", path.c_str(), errno,
                     std::strerror(errno));
    }
}

void make_link(const std::string &link, const std::string &target) {
    if (symlink(target.c_str(), link.c_str()) == 0) return;
    // Filled by lstat, which looks at the link itself and so also finds one whose target is gone;
    // stat would follow it.
    struct stat st {};
    // A link left behind by an earlier run is replaced; anything else is not touched.
    if (errno == EEXIST && lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
        unlink(link.c_str()) == 0 && symlink(target.c_str(), link.c_str()) == 0) {
        return;
    }
    std::fprintf(stderr, "matsim: cannot create link %s: errno=%d (%s)\n", link.c_str(), errno,
                 std::strerror(errno));
    std::exit(1);
}

int write_calibration(const std::string &path) {
    const std::string text = matsim::simulated_calibration().to_text(
        "calibration of matsim's simulated mat: raw 0..4095 -> kPa, cells 20 x 25 mm");
    std::FILE *f = std::fopen(path.c_str(), "w");
    bool ok = f && std::fputs(text.c_str(), f) >= 0;
    // Closes the file even when fputs failed, and counts a failing close as a failed write.
    if (f && std::fclose(f) != 0) ok = false;
    if (!ok) {
        std::fprintf(stderr, "matsim: cannot write %s: errno=%d (%s)\n", path.c_str(), errno,
                     std::strerror(errno));
        return 1;
    }
    return 0;
}

}  // namespace matsim
