#include "fitting_export.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

#ifdef MATD_ARCHIVES
#include <archive.h>
#include <archive_entry.h>
#endif

namespace matd {

namespace {

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

}  // namespace

#ifdef MATD_ARCHIVES
namespace {

struct ArchiveFree {
    void operator()(archive *a) const { archive_write_free(a); }
};
struct EntryFree {
    void operator()(archive_entry *e) const { archive_entry_free(e); }
};

ArchiveResult fail(ArchiveResult::Kind k, std::string text) {
    return {k, std::move(text), ""};
}

uint64_t size_of(const ArchivePart &p, bool &ok) {
    if (p.path.empty()) return p.text.size();
    struct stat st {};
    ok = ok && stat(p.path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    return ok ? static_cast<uint64_t>(st.st_size) : 0;
}

// Writes one member; "" or why not. ENOSPC (the disk) is told apart in full.
std::string add_part(archive *a, const ArchivePart &p, time_t now, bool &full) {
    Fd in;
    uint64_t size = p.text.size();
    time_t mtime = now;
    if (!p.path.empty()) {
        in.fd = open(p.path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (in.fd < 0 || fstat(in.fd, &st) != 0)
            return "cannot read " + p.path + ": " + strerror(errno);
        size = static_cast<uint64_t>(st.st_size);
        mtime = st.st_mtime;
    }
    std::unique_ptr<archive_entry, EntryFree> e(archive_entry_new());
    archive_entry_set_pathname_utf8(e.get(), p.name.c_str());
    archive_entry_set_filetype(e.get(), AE_IFREG);
    archive_entry_set_perm(e.get(), 0644);
    archive_entry_set_size(e.get(), static_cast<la_int64_t>(size));
    archive_entry_set_mtime(e.get(), mtime, 0);
    auto why = [&] {
        full = archive_errno(a) == ENOSPC;
        return std::string(archive_error_string(a) ? archive_error_string(a) : "failed");
    };
    if (archive_write_header(a, e.get()) != ARCHIVE_OK) return p.name + ": " + why();
    if (p.path.empty()) {
        if (!p.text.empty() &&
            archive_write_data(a, p.text.data(), p.text.size()) != static_cast<la_ssize_t>(size))
            return p.name + ": " + why();
        return "";
    }
    char buf[65536];
    uint64_t left = size;
    while (left > 0) {
        ssize_t n = read(in.fd, buf, std::min<uint64_t>(sizeof buf, left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            return "cannot read " + p.path + ": " +
                   (n == 0 ? "it became shorter" : strerror(errno));
        if (archive_write_data(a, buf, static_cast<size_t>(n)) != n) return p.name + ": " + why();
        left -= static_cast<uint64_t>(n);
    }
    return "";
}

}  // namespace

ArchiveResult write_archive(const std::string &dir, const std::vector<ArchivePart> &parts,
                            uint64_t max_bytes) {
    using K = ArchiveResult::Kind;
    uint64_t total = 0;
    for (const ArchivePart &p : parts) {
        bool ok = true;
        total += size_of(p, ok);
        if (!ok) return fail(K::FAILED, "cannot read " + p.path + ": " + strerror(errno));
    }
    if (total > max_bytes)
        return fail(K::TOO_BIG, "the archive would hold " + std::to_string(total >> 20) +
                                    " MB, more than its bound of " +
                                    std::to_string(max_bytes >> 20) + " MB");
    // Compressed it is smaller; a disk without room for it uncompressed is refused at once.
    struct statvfs vfs {};
    if (statvfs(dir.c_str(), &vfs) == 0 &&
        static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize < total)
        return fail(K::FULL, "no room for the archive in " + dir + ": the disk is full");

    std::string path = dir + "/" + ARCHIVE_PREFIX + "XXXXXX";
    Fd out;
    out.fd = mkostemp(path.data(), O_CLOEXEC);
    if (out.fd < 0)
        return fail(errno == ENOSPC ? K::FULL : K::FAILED,
                    "cannot make an archive in " + dir + ": " + strerror(errno));
    std::unique_ptr<archive, ArchiveFree> a(archive_write_new());
    std::string error;
    bool full = false;
    if (!a || archive_write_add_filter_gzip(a.get()) != ARCHIVE_OK ||
        archive_write_set_format_pax_restricted(a.get()) != ARCHIVE_OK ||
        archive_write_open_fd(a.get(), out.fd) != ARCHIVE_OK) {
        error = a && archive_error_string(a.get()) ? archive_error_string(a.get()) : "libarchive";
    }
    time_t now = time(nullptr);
    for (size_t i = 0; error.empty() && i < parts.size(); ++i)
        error = add_part(a.get(), parts[i], now, full);
    if (error.empty() && archive_write_close(a.get()) != ARCHIVE_OK) {
        full = archive_errno(a.get()) == ENOSPC;
        error = archive_error_string(a.get()) ? archive_error_string(a.get()) : "closing failed";
    }
    if (error.empty() && fsync(out.fd) != 0) {
        full = errno == ENOSPC;
        error = strerror(errno);
    }
    if (!error.empty()) {
        unlink(path.c_str());
        return fail(full ? K::FULL : K::FAILED,
                    full ? "no room for the archive: the disk is full (" + error + ")"
                         : "the archive failed: " + error);
    }
    return {K::NONE, "", path};
}
#else
ArchiveResult write_archive(const std::string &, const std::vector<ArchivePart> &, uint64_t) {
    return {ArchiveResult::Kind::FAILED, "this matd was built without archives (a static build)",
            ""};
}
#endif

namespace {

// Hands every event of the file on to each analysis.
struct FanOut : matimage::StreamParser::Sink {
    const std::vector<std::unique_ptr<matimage::RideAnalysis>> &to;
    explicit FanOut(const std::vector<std::unique_ptr<matimage::RideAnalysis>> &t) : to(t) {}
    void on_frame(const matimage::ParsedFrame &f) override {
        for (const auto &a : to)
            a->on_frame(f);
    }
    void on_status(std::string_view t) override {
        for (const auto &a : to)
            a->on_status(t);
    }
    void on_meta(std::string_view k, std::string_view v) override {
        for (const auto &a : to)
            a->on_meta(k, v);
    }
    void on_skip(matimage::SkipReason r) override {
        for (const auto &a : to)
            a->on_skip(r);
    }
};

}  // namespace

bool analyse_record(const std::string &path,
                    const std::vector<std::unique_ptr<matimage::RideAnalysis>> &analyses,
                    std::string &error) {
    FanOut fan(analyses);
    for (int pass = 0; pass < 2; ++pass) {
        Fd in;
        in.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (in.fd < 0) return error = "cannot read " + path + ": " + strerror(errno), false;
        matimage::StreamParser parser(fan);
        char buf[65536];
        for (;;) {
            ssize_t n = read(in.fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return error = "cannot read " + path + ": " + strerror(errno), false;
            if (n == 0) break;
            parser.feed(buf, static_cast<size_t>(n));
        }
        parser.finish();
        if (pass == 0)
            for (const auto &a : analyses)
                a->end_first_pass();
    }
    return true;
}

void remove_stale_archives(const std::string &dir) {
    DIR *d = opendir(dir.c_str());
    if (!d) return;
    size_t n = strlen(ARCHIVE_PREFIX);
    for (dirent *de; (de = readdir(d)) != nullptr;)
        if (strncmp(de->d_name, ARCHIVE_PREFIX, n) == 0) unlink((dir + "/" + de->d_name).c_str());
    closedir(d);
}

}  // namespace matd
