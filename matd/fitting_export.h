// A fitting's archive: a .tar.gz (libarchive) of texts made here and files copied as they are,
// built in a temporary file of matd's state folder and handed out only once it is whole; and
// what GET /api/fittings/{id}/export puts in it (FittingApi::export_fitting, defined with it).
#ifndef MATD_FITTING_EXPORT_H
#define MATD_FITTING_EXPORT_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ride_analysis.h"

namespace matd {

// One member: text, or the file at path (copied byte for byte) when path is set.
struct ArchivePart {
    std::string name, text, path;
};

struct ArchiveResult {
    enum class Kind { NONE, TOO_BIG, FULL, FAILED };
    Kind kind = Kind::NONE;
    std::string text;  // why, for a failure
    std::string path;  // the archive, on success: the caller removes it once it has opened it
    bool ok() const { return kind == Kind::NONE; }
};

// Members are refused (TOO_BIG) when they hold more than this many bytes together.
constexpr uint64_t MAX_ARCHIVE_BYTES = 64ull * 1024 * 1024;
// Temporary archives begin so; what a killed matd left of them goes at the next start.
constexpr const char *ARCHIVE_PREFIX = ".export-";

// Builds the archive in a new file of dir; nothing is left behind on failure.
ArchiveResult write_archive(const std::string &dir, const std::vector<ArchivePart> &parts,
                            uint64_t max_bytes = MAX_ARCHIVE_BYTES);
// Runs each analysis (its options say the time range) over the record file at path, all of
// them fed by the same two passes; false with error set when the file cannot be read.
bool analyse_record(const std::string &path,
                    const std::vector<std::unique_ptr<matimage::RideAnalysis>> &analyses,
                    std::string &error);

// Removes the temporary archives in dir (left by a matd that was killed while building one).
void remove_stale_archives(const std::string &dir);

}  // namespace matd

#endif
