// matsim's files: the capture --replay sends, the account, the link to the line and the
// calibration file. Failures are reported on standard error as "matsim: ..." lines.
#ifndef MATSIM_FILES_H
#define MATSIM_FILES_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "mat_stream.h"

namespace matsim {

constexpr long MAX_REPLAY_BYTES = 64L << 20;

// fopen, or a message and exit status 1.
std::FILE *open_or_die(const std::string &path, const char *mode);
// The whole capture file (at most MAX_REPLAY_BYTES; beyond that false with errno EFBIG).
bool read_capture(const std::string &path, std::vector<std::uint8_t> &out);
// The account of the images sent so far; nothing when path is empty.
void write_account_file(const std::string &path, const MatStream &mat);
// Symlink link -> target; a link left behind by an earlier run is replaced. Exits 1 on failure.
void make_link(const std::string &link, const std::string &target);
// The simulated sensor's calibration file, for padview --calibration and matd; exit status.
int write_calibration(const std::string &path);

}  // namespace matsim

#endif
