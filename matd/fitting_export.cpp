/*
 * Builds a fitting's download: it reads the records from the store, analyses each linked recording
 * that still has a file, and packs a JSON document, a CSV table and the record files into a
 * gzipped tar. export_fitting gathers everything first and calls write_archive last, so an error
 * in a record or an analysis ends the request before a temporary file exists. analyse_record reads
 * a record file twice, and FanOut gives its events to all analyses of that recording together. A
 * finished archive passes to the reply, a failed one is unlinked in write_archive, and
 * set_export_dir clears leftovers.
 */
#include "fitting_export.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <tuple>

#include "fitting_api.h"
#include "json_view.h"
#include "recording_analysis.h"
#include "recording_view.h"

#ifdef MATD_ARCHIVES
#include <archive.h>
#include <archive_entry.h>
#endif

namespace matd {

namespace {

// Closes its descriptor at the end of the scope, on early returns too; -1 means there is nothing
// to close. A copy would close the same descriptor twice.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

}  // namespace

#ifdef MATD_ARCHIVES
namespace {

// In libarchive, freeing also closes a writer that is still open, which can write to its
// descriptor once more.
struct ArchiveFree {
    void operator()(archive *a) const { archive_write_free(a); }
};
struct EntryFree {
    void operator()(archive_entry *e) const { archive_entry_free(e); }
};

ArchiveResult fail(ArchiveResult::Kind k, std::string text) {
    return {k, std::move(text), ""};
}

// The bytes a member will take, for the sum made before anything is written. ok must be true on
// entry: a path that cannot be examined or is no regular file turns it false and counts as 0, and
// a text leaves it alone.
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
        // The size comes from the open descriptor and not from size_of's earlier look, so header
        // and data describe the same file even if the path was replaced in between.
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
    // A tar header states the size ahead of the data, so exactly this many bytes have to follow.
    archive_entry_set_size(e.get(), static_cast<la_int64_t>(size));
    archive_entry_set_mtime(e.get(), mtime, 0);
    // Sets full as a side effect, so it is called for libarchive's failures only; a failed read of
    // the source leaves full as it was.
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
    // Copies just the size in the header: bytes appended meanwhile are left out, and a file that
    // ends early is an error because the member can no longer be filled. With full reads, 150000
    // bytes arrive as 65536, 65536 and 18928.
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

// Checks size and room before making the file. From then on a failure is kept in error instead of
// returned, so that the one block at the end unlinks the file; a step added after mkostemp must do
// the same or it leaves a partial archive behind.
ArchiveResult write_archive(const std::string &dir, const std::vector<ArchivePart> &parts,
                            uint64_t max_bytes) {
    using K = ArchiveResult::Kind;
    uint64_t total = 0;
    for (const ArchivePart &p : parts) {
        bool ok = true;
        total += size_of(p, ok);
        if (!ok) return fail(K::FAILED, "cannot read " + p.path + ": " + strerror(errno));
    }
    // A total equal to the bound is accepted. The shift by 20 bits rounds down to whole MB:
    // 70000000 bytes are reported as 66 MB.
    if (total > max_bytes)
        return fail(K::TOO_BIG, "the archive would hold " + std::to_string(total >> 20) +
                                    " MB, more than its bound of " +
                                    std::to_string(max_bytes >> 20) + " MB");
    // Compressed it is smaller; a disk without room for it uncompressed is refused at once.
    struct statvfs vfs {};
    // f_bavail counts the blocks open to an unprivileged process, in units of f_frsize. When
    // statvfs itself fails, the test is skipped and a lack of room shows while writing.
    if (statvfs(dir.c_str(), &vfs) == 0 &&
        static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize < total)
        return fail(K::FULL, "no room for the archive in " + dir + ": the disk is full");

    std::string path = dir + "/" + ARCHIVE_PREFIX + "XXXXXX";
    Fd out;
    // mkostemp replaces the six X in place, so path holds the real name afterwards, for unlink and
    // for the result.
    out.fd = mkostemp(path.data(), O_CLOEXEC);
    if (out.fd < 0)
        return fail(errno == ENOSPC ? K::FULL : K::FAILED,
                    "cannot make an archive in " + dir + ": " + strerror(errno));
    // Declared after out and so destroyed before it: the descriptor must still be open when the
    // writer is freed.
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
    // Closing writes what the gzip filter still holds and the archive's end. Left to the
    // destructor, a failure here would go unnoticed and a truncated archive would be handed out.
    if (error.empty() && archive_write_close(a.get()) != ARCHIVE_OK) {
        full = archive_errno(a.get()) == ENOSPC;
        error = archive_error_string(a.get()) ? archive_error_string(a.get()) : "closing failed";
    }
    // A write error the system has put off, such as a full disk, may surface only here.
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
// Keeps export_fitting the same in both builds: it gathers and analyses as usual, then answers 500
// with this text.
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

// Each pass opens the file anew with a fresh parser, so both start from the first byte. After a
// failure the analyses may be partly fed, and the caller must not use their figures.
bool analyse_record(const std::string &path,
                    const std::vector<std::unique_ptr<matimage::RideAnalysis>> &analyses,
                    std::string &error) {
    FanOut fan(analyses);
    for (int pass = 0; pass < 2; ++pass) {
        FILE *in = fopen(path.c_str(), "re");
        if (!in) return error = "cannot read " + path + ": " + strerror(errno), false;
        matimage::StreamParser parser(fan);
        int failed = matimage::feed_stream(in, parser);
        fclose(in);
        if (failed) return error = "cannot read " + path + ": " + strerror(failed), false;
        // Comes before end_first_pass, so that anything finish still hands on counts towards the
        // first pass.
        parser.finish();
        if (pass == 0)
            for (const auto &a : analyses)
                a->end_first_pass();
    }
    return true;
}

// Goes by the prefix alone, whatever the file's age, so no archive may be under construction in
// dir when this runs. A folder that cannot be opened is passed over silently.
void remove_stale_archives(const std::string &dir) {
    DIR *d = opendir(dir.c_str());
    if (!d) return;
    size_t n = strlen(ARCHIVE_PREFIX);
    for (dirent *de; (de = readdir(d)) != nullptr;)
        if (strncmp(de->d_name, ARCHIVE_PREFIX, n) == 0) unlink((dir + "/" + de->d_name).c_str());
    closedir(d);
}

// The archive's members: fitting.json, summary.csv, the record files.
namespace {

// A CSV field: quoted when it holds a comma, a quote or a line break.
std::string csv_field(const std::string &t) {
    // Inside the quotes, each quote is doubled: a "b", c becomes "a ""b"", c".
    if (t.find_first_of(",\"\r\n") == std::string::npos) return t;
    std::string q = "\"";
    for (char c : t)
        q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

// Six significant digits, not six decimals: 12.3456789 gives 12.3457, 1234.5678 gives 1234.57 and
// 1234567 gives 1.23457e+06.
std::string csv_number(double v) {
    char buf[32];
    snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

// "front left" on the 3 x 3 grid, else "row 1 col 2" (bands counted from the front and the
// rider's left).
std::string region_name(const matimage::RegionGrid &g, const matimage::RegionFigures &r) {
    static const char *const ROWS[] = {"front", "middle", "rear"};
    static const char *const COLS[] = {"left", "middle", "right"};
    // The bands count from 0 and index the names directly, which only fits a 3 x 3 grid. Bands 0
    // and 2 give "front right" there; with 4 rows, bands 3 and 0 give "row 4 col 1".
    if (g.rows == 3 && g.cols == 3) return std::string(ROWS[r.row_band]) + " " + COLS[r.col_band];
    return "row " + std::to_string(r.row_band + 1) + " col " + std::to_string(r.col_band + 1);
}

// One analysed stretch (the whole recording, or a segment) of a recording in the archive.
struct Stretch {
    std::string segment_id, label;
    double from_s = 0, to_s = 0;
};

// The rows of one stretch: one per region, the figures a fitter reads (the mean map's, the
// peak map's peak) and the stretch's load check.
void csv_rows(std::string &csv, const RecordingLink &l, const Stretch &s,
              const matimage::RideAnalysis &a, const CheckWeights &w) {
    matimage::RegionTable mean = fitter_regions(a);
    matimage::LoadCheck lc = load_check_of(a, w);
    // For any other verdict the expected load and the deviation stay empty cells, so they cannot
    // be taken for zeros.
    bool checked = lc.verdict == matimage::LoadVerdict::AGREES ||
                   lc.verdict == matimage::LoadVerdict::LOW ||
                   lc.verdict == matimage::LoadVerdict::HIGH;
    for (size_t i = 0; i < mean.regions.size(); ++i) {
        const matimage::RegionFigures &r = mean.regions[i];
        // The order must match the columns of csv_header. Image count, mean total load and load
        // check belong to the stretch and repeat on each of its rows.
        std::vector<std::string> f = {l.recording,
                                      std::to_string(l.saddle),
                                      s.segment_id,
                                      s.label,
                                      csv_number(s.from_s),
                                      csv_number(s.to_s),
                                      region_name(mean.grid, r),
                                      std::to_string(a.images()),
                                      a.calibrated() ? "kPa" : "raw",
                                      csv_number(r.load),
                                      csv_number(r.share_pct),
                                      csv_number(r.mean),
                                      csv_number(r.peak),
                                      csv_number(r.contact_area),
                                      csv_number(r.above_area),
                                      csv_number(a.load_mean()),
                                      checked ? csv_number(lc.expected_n) : "",
                                      checked ? csv_number(lc.deviation_pct) : "",
                                      matimage::verdict_name(lc.verdict)};
        std::string line;
        // An empty line stands for "first field", so the recording id must not be empty: the next
        // field would get no comma and the columns would shift.
        for (const std::string &x : f)
            line += (line.empty() ? "" : ",") + csv_field(x);
        csv += line + "\r\n";
    }
}

// The header names each figure's unit: the recordings' one, or "see unit" when they differ.
std::string csv_header(const std::string &unit, double area_above) {
    bool kpa = unit == "kPa", raw = unit == "raw";
    std::string load = kpa ? "N" : raw ? "raw" : "N or raw: see unit";
    std::string p = kpa ? "kPa" : raw ? "raw" : "kPa or raw: see unit";
    std::string area = kpa ? "cm²" : raw ? "cells" : "cm² or cells: see unit";
    return "recording,saddle_id,segment_id,segment,from (s),to (s),region,images,unit,load (" +
           load + "),share (%),mean pressure (" + p + "),peak pressure (" + p + "),contact area (" +
           area + "),area above " + csv_number(area_above) + " " + (raw ? "raw" : "kPa") + " (" +
           area + "),mean total load (" + load + "),expected load (N),deviation (%),load check\r\n";
}

// The value may be held as a whole number or a fraction (62 or 62.5). A missing column, a null or
// a text gives no weight.
std::optional<double> weight_of(const Record &r) {
    auto it = r.values.find("weight_kg");
    if (it == r.values.end()) return std::nullopt;
    if (const double *d = std::get_if<double>(&it->second)) return *d;
    if (const int64_t *n = std::get_if<int64_t>(&it->second)) return static_cast<double>(*n);
    return std::nullopt;
}

}  // namespace

// Has to be called before the first export: a later call would delete an archive that is being
// built.
void FittingApi::set_export_dir(std::string dir) {
    export_dir_ = std::move(dir);
    remove_stale_archives(export_dir_);
}

ApiReply FittingApi::export_fitting(int64_t id) {
    if (export_dir_.empty()) return error_reply(409, "archives are off (no state folder)");
    Record f;
    if (StoreResult r = store_->get(Entity::FITTING, id, f); !r.ok()) return store_reply(r);
    json doc{{"fitting", record_json(f)}};
    std::optional<double> rider_kg;
    // A rider, horse or fitter that is unset or cannot be read becomes null and the export goes
    // on, whereas a failed saddle ends it. Of the three, only the rider's weight is kept, for the
    // load check.
    for (auto [e, field, key] : {std::tuple{Entity::RIDER, "rider_id", "rider"},
                                 std::tuple{Entity::HORSE, "horse_id", "horse"},
                                 std::tuple{Entity::FITTER, "fitter_id", "fitter"}}) {
        Record one;
        // operator[] may add an empty value for a missing field; the fitting is already in doc, so
        // that does not reach the JSON.
        const int64_t *ref = std::get_if<int64_t>(&f.values[field]);
        bool got = ref && store_->get(e, *ref, one).ok();
        doc[key] = got ? record_json(one) : json(nullptr);
        if (got && e == Entity::RIDER) rider_kg = weight_of(one);
    }
    doc["saddles"] = json::array();
    std::map<int64_t, std::optional<double>> saddle_kg;
    // Relies on the store having filled saddles when it read the fitting.
    for (int64_t sid : *f.saddles) {
        Record one;
        if (StoreResult r = store_->get(Entity::SADDLE, sid, one); !r.ok()) return store_reply(r);
        saddle_kg[sid] = weight_of(one);
        doc["saddles"].push_back(record_json(one));
    }
    std::vector<RecordingLink> links;
    if (StoreResult r = store_->recordings_of(id, links); !r.ok()) return store_reply(r);

    const std::string top = "fitting-" + std::to_string(id);
    // The first two members are filled after the loop, when their texts are complete. Record files
    // are appended behind them, so the JSON and the table come first in the archive.
    std::vector<ArchivePart> parts(2);
    std::string rows, unit;
    double area_above = 0;
    doc["recordings"] = json::array();
    for (const RecordingLink &l : links) {
        RecordingInfo info;
        const RecordingSummary *s = rec_ ? rec_->find(l.recording, info) : nullptr;
        // The file may still grow, so the two passes and the copy could see different lengths. The
        // whole export is refused rather than this recording left out.
        if (s && info.active)
            return error_reply(409,
                               "recording " + l.recording + " is being written: stop it first");
        json rj = s ? recording_json(info) : json{{"id", l.recording}};
        add_recording_fields(l.recording, rj);
        std::string path = rec_ ? rec_->file(l.recording) : "";
        rj["file"] = nullptr;
        if (!s || path.empty()) {  // gone from the record folder: its records only
            doc["recordings"].push_back(std::move(rj));
            continue;
        }
        // The whole recording, then each segment, analysed in the same two passes.
        std::vector<Stretch> stretches(1);
        stretches[0].label = "whole recording";
        stretches[0].to_s = info.duration_s;
        std::vector<Segment> segs;
        store_->segments_of(l.recording, segs);
        for (const Segment &g : segs)
            stretches.push_back(
                {std::to_string(g.id), g.label, g.from_s, g.to_s.value_or(info.duration_s)});
        std::vector<std::unique_ptr<matimage::RideAnalysis>> analyses;
        for (const Stretch &st : stretches) {
            matimage::RideOptions o;
            o.cal = s->calibration();
            o.any_file = false;
            o.from_s = st.from_s;
            // analyses is empty on the first turn only, so the whole recording gets -1 instead of
            // its duration, while each segment gets its own end.
            o.to_s = analyses.empty() ? -1 : st.to_s;
            analyses.push_back(std::make_unique<matimage::RideAnalysis>(o));
        }
        std::string why;
        if (!analyse_record(path, analyses, why)) return error_reply(500, why);
        // A link's saddle may be missing from the fitting's list; count is asked first so that the
        // lookup adds no entry, and the check then has no saddle weight.
        CheckWeights w{rider_kg, saddle_kg.count(l.saddle) ? saddle_kg[l.saddle] : std::nullopt};
        rj.update(recording_figures_json(*s));
        rj["analysis"] = analysis_json(l.recording, std::nullopt, {}, *analyses[0], w);
        for (size_t i = 1; i < analyses.size(); ++i) {
            const Segment &g = segs[i - 1];
            AnalysisQuery q;
            q.from_s = g.from_s;
            q.to_s = stretches[i].to_s;
            // Pairs by position, so add_recording_fields must list the segments in the order of
            // segments_of.
            rj["segments"][i - 1]["analysis"] = analysis_json(l.recording, g, q, *analyses[i], w);
        }
        rj["file"] = "recordings/" + l.recording + ".csv";
        parts.push_back({top + "/recordings/" + l.recording + ".csv", "", path});
        for (size_t i = 0; i < stretches.size(); ++i)
            csv_rows(rows, l, stretches[i], *analyses[i], w);
        std::string u = s->calibration() ? "kPa" : "raw";
        // Once units differ, "mixed" stays, since it equals neither name: kPa, raw, kPa gives kPa,
        // mixed, mixed.
        unit = unit.empty() || unit == u ? u : "mixed";
        area_above = analyses[0]->area_threshold() >= 0
                         ? analyses[0]->area_threshold()
                         : matimage::default_area_threshold(s->calibration());
        doc["recordings"].push_back(std::move(rj));
    }
    parts[0] = {top + "/fitting.json", dump(doc) + "\n", ""};
    parts[1] = {top + "/summary.csv", csv_header(unit, area_above) + rows, ""};

    ArchiveResult a = write_archive(export_dir_, parts);
    switch (a.kind) {
        case ArchiveResult::Kind::NONE:
            break;
        case ArchiveResult::Kind::TOO_BIG:
            return error_reply(413, a.text);
        case ArchiveResult::Kind::FULL:
            return error_reply(507, a.text);
        case ArchiveResult::Kind::FAILED:
            return error_reply(500, a.text);
    }
    ApiReply rep;
    // The temporary file passes to whoever sends the reply; nothing here unlinks it after this
    // point.
    rep.file = a.path;
    rep.file_temporary = true;
    rep.content_type = "application/gzip";
    rep.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + top + ".tar.gz\"");
    return rep;
}

}  // namespace matd
