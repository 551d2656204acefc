/*
 * Writes mats' images into record files and keeps the files it lists within a total size. entries_
 * owns one Entry per file, running or done; active_ holds the open stream and writer of each
 * recording mat and only points at its Entry, so ending a recording drops the Active and leaves
 * the Entry listed. The board's on_image drives start(), write() and the change to a new file,
 * on_mat_changed ends a recording, and failures go through fail(), which also sets held_. start()
 * and stop() both end in enforce_keep(), which may free an Entry that is done.
 */
#include "recorder.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>

#include "iso_time.h"
#include "log.h"

namespace matd {

// An id becomes a file name and comes in from callers, so it may hold only letters, digits, '-'
// and '_', 1 to 80 of them: "mat1-7" passes, "a/b" and "a.csv" do not.
bool valid_recording_id(const std::string &id) {
    if (id.empty() || id.size() > 80 || id[0] == '.') return false;
    for (char c : id)
        if (!isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
    return true;
}

// With an unusable folder error_ stays set for ok(), and the recorder never registers with the
// board, so no image reaches it.
Recorder::Recorder(const Options &opt, Board &board) : opt_(opt), board_(board) {
    struct stat st {};
    if (stat(opt_.record_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        access(opt_.record_dir.c_str(), W_OK | X_OK) != 0) {
        error_ = "--record-dir " + opt_.record_dir + " is no folder matd may write in";
        return;
    }
    load_dir();
    board.add_observer(this);
}

// Ending the recordings calls into board_ and the listener, so both must still exist here.
Recorder::~Recorder() {
    close_all();
}

bool Recorder::ok(std::string &error) const {
    error = error_;
    return error_.empty();
}

RecordingInfo Recorder::info_of(const Entry &e) {
    RecordingInfo i;
    i.id = e.id;
    i.mat = e.mat;
    i.name = e.name;
    i.note = e.note;
    i.type = e.type;
    i.speed = e.speed;
    i.start = e.start;
    if (!e.end.empty()) i.end = e.end;
    i.active = e.active;
    i.images = e.images;
    // Microseconds to seconds: first_us 5000000 and last_us 5500000 give 0.5. Both are 0 before
    // the first image.
    i.duration_s = static_cast<double>(e.last_us - e.first_us) / 1e6;
    i.size_bytes = e.size;
    return i;
}

std::string Recorder::start(Mat &m, const std::string &name, const std::string &note) {
    const std::string &mat = m.info().name;
    uint64_t now = wall_us();
    std::string id = mat + "-" + iso_utc(now, true);
    // A name already in entries_, done or running, gets "-2", then "-3" and so on.
    for (int k = 2; entries_.count(id); ++k)
        id = mat + "-" + iso_utc(now, true) + "-" + std::to_string(k);
    auto e = std::make_unique<Entry>();
    e->id = id;
    e->path = opt_.record_dir + "/" + id + ".csv";
    // "x" makes fopen fail if the file exists, so a file on disk that entries_ does not know is
    // not overwritten.
    FILE *f = fopen(e->path.c_str(), "wx");
    if (!f) return std::string("cannot create ") + e->path + ": " + strerror(errno);
    e->mat = mat;
    e->name = name;
    e->note = note;
    e->type = m.info().type;
    e->speed = m.info().speed;
    e->start = iso_utc(now, false);
    e->active = true;
    e->scanned = true;
    Active a;
    a.entry = e.get();
    a.f = f;
    // The age bound is measured from this mono_us() value, while the id and the start text come
    // from wall_us().
    a.start_mono_us = mono_us();
    a.w = std::make_unique<matimage::RecordWriter>(f);
    a.tare = m.tare() ? m.tare()->frames : 0;
    // Kept so that on_image can tell when the mat's tare has changed and begin a new file.
    a.tare_version = m.tare_version();
    matimage::RecordHeader h;
    h.tare = a.tare;
    h.threshold = opt_.threshold;
    h.start = e->start;
    h.calibration = m.calibration();
    h.contact_threshold = matimage::contact_threshold(m.calibration(), opt_.threshold);
    if (m.tare() && m.tare()->taken_us) h.tare_taken = iso_utc(m.tare()->taken_us);
    a.w->set_header(h);
    e->summary.set_unit(m.calibration(), *h.contact_threshold,
                        m.tare() ? &m.tare()->baseline : nullptr);
    for (const auto &[k, v] : {std::pair<const char *, std::string>{"mat", mat},
                               {"type", e->type},
                               {"speed", std::to_string(e->speed)},
                               {"name", name},
                               {"note", note}})
        a.w->write_meta(k, v);
    if (a.tare) {
        a.w->write_baseline(m.tare()->baseline);
        e->baseline = m.tare()->baseline;
    }
    // A file whose header does not reach the disk (a full disk takes the name but no data)
    // is no recording: it goes again, and the caller hears why.
    if (fflush(f) != 0 || !a.w->ok()) {
        int err = errno;
        fclose(f);
        unlink(e->path.c_str());
        return std::string("cannot write ") + e->path + ": " + strerror(err ? err : EIO);
    }
    // The length after the header is where the first image will begin; write() relies on it.
    e->size = static_cast<uint64_t>(ftell(f));
    log_line("%s: recording %s", mat.c_str(), id.c_str());
    entries_[id] = std::move(e);
    active_[mat] = std::move(a);
    m.recording_id = id;
    m.recording_error.reset();
    m.touch();
    enforce_keep();
    return "";
}

// Ends the mat's recording, or does nothing if it has none, which lets fail() call it after a
// start() that never got going.
void Recorder::stop(std::string mat, const char *why) {
    auto it = active_.find(mat);
    if (it == active_.end()) return;
    Active &a = it->second;
    // The Entry belongs to entries_, so e stays valid when active_.erase(it) below destroys a.
    Entry &e = *a.entry;
    e.end = iso_utc(wall_us(), false);
    a.w->write_meta("end", e.end);
    fflush(a.f);
    // A good writer makes the "end" line part of the size. After a failure e.size still has the
    // length behind the last image that was flushed, and the cut goes back to that.
    if (a.w->ok())
        e.size = static_cast<uint64_t>(ftell(a.f));
    else if (ftruncate(fileno(a.f), static_cast<off_t>(e.size)) != 0)
        log_line("%s: cannot cut %s back: %s", mat.c_str(), e.path.c_str(), strerror(errno));
    fclose(a.f);
    e.active = false;
    log_line("%s: recording %s ended (%s), %llu images", mat.c_str(), e.id.c_str(), why,
             static_cast<unsigned long long>(e.images));
    active_.erase(it);
    // Told before enforce_keep(), which may delete this same file: the listener then hears of its
    // end before its removal.
    if (listener_) listener_->recording_done(info_of(e), e.summary, e.path, true);
    if (Mat *m = board_.find(mat)) {
        m->recording_id.reset();
        m->touch();
    }
    enforce_keep();
}

void Recorder::fail(Mat &m, const std::string &error) {
    const std::string mat = m.info().name;
    log_line("%s: recording stopped: %s", mat.c_str(), error.c_str());
    stop(mat, "write failed");
    m.recording_error = error;
    // Without this, --record always would try again at the very next image. start_recording() or
    // the mat's going lifts it.
    held_[mat] = true;
    m.touch();
}

void Recorder::write(Active &a, Mat &m, const Image &img) {
    Entry &e = *a.entry;
    // Times in the file count from the first image: images at 5000000 and 5500000 are written as 0
    // and 500000.
    if (e.images == 0) e.first_us = img.time_us;
    e.last_us = img.time_us;
    a.w->write_frame(img.time_us - e.first_us, img.values, img.layout);
    // Each image is flushed: the file on disk always ends with a whole line, and a full disk
    // is noticed at the image that did not fit, which is then cut off again.
    if (fflush(a.f) != 0 || !a.w->ok()) {
        int err = errno;
        // fail() leads to stop(), which destroys a, so nothing may use a or its writer after this.
        return fail(m, std::string("cannot write ") + e.path + ": " + strerror(err));
    }
    // e.size is still the length before this image, which is the image's offset; only then is it
    // moved on. With a header of 300 bytes and an image of 1000, offset 300 is added and the size
    // becomes 1300.
    e.offsets.add(e.size);
    e.size = static_cast<uint64_t>(ftell(a.f));
    ++e.images;
    e.summary.add(img.units, img.metrics, static_cast<double>(e.last_us - e.first_us) / 1e6);
}

void Recorder::on_image(const Mat &cm, const std::shared_ptr<const Image> &img) {
    // Observers get a const Mat; recording changes its fields, so the board's own one is looked
    // up.
    Mat *m = board_.find(cm.info().name);
    if (!m) return;
    const std::string &mat = m->info().name;
    auto it = active_.find(mat);
    if (it != active_.end()) {
        Entry &e = *it->second.entry;
        // Both bounds are looked at before the image is written, so the image that crosses the
        // size bound stays in the old file and the next one opens a new file. 256 MB is 268435456
        // bytes; 60 minutes are 3600000000 microseconds.
        bool too_big = e.size >= opt_.record_max_mb * 1024 * 1024;
        bool too_old = mono_us() - it->second.start_mono_us >= opt_.record_max_minutes * 60000000;
        if (too_big || too_old || m->tare_version() != it->second.tare_version) {
            // The session goes on in a new file (with the new tare in its metadata).
            std::string name = e.name, note = e.note;
            stop(mat, too_big ? "size bound" : too_old ? "age bound" : "tare changed");
            std::string err = start(*m, name, note);
            if (!err.empty()) return fail(*m, err);
            // stop() erased the old element and start() made another, so the iterator must be
            // looked up again.
            it = active_.find(mat);
        }
    } else if (opt_.record_mode == RecordMode::ALWAYS && !held_[mat]) {
        std::string err = start(*m, "", "");
        if (!err.empty()) return fail(*m, err);
        it = active_.find(mat);
    }
    if (it == active_.end()) return;
    write(it->second, *m, *img);
}

void Recorder::on_mat_changed(const Mat &cm) {
    if (cm.phase() != Phase::GONE && cm.phase() != Phase::FAILED) return;
    held_.erase(cm.info().name);  // a replug records again under --record always
    if (active_.count(cm.info().name)) stop(cm.info().name, "mat gone");
}

void Recorder::close_all() {
    // Each stop() erases its element, so the loop takes the first one anew instead of iterating.
    while (!active_.empty())
        stop(active_.begin()->first, "matd ending");
}

void Recorder::enforce_keep() {
    uint64_t total = 0, keep = opt_.record_keep_mb * 1024 * 1024;
    std::vector<Entry *> done;
    for (auto &[id, e] : entries_) {
        // Running files count toward the total but are not candidates for deletion. With a bound
        // of 4096 MB, 200 MB running and done files of 2000 and 2100 MB, deleting the 2000 MB one
        // leaves 2300 MB and the loop ends.
        total += e->size;
        if (!e->active) done.push_back(e.get());
    }
    // Oldest first: ids carry the start time, so they sort by it within a mat; across mats the
    // start time (from the id's tail) decides.
    std::sort(done.begin(), done.end(), [](const Entry *a, const Entry *b) {
        auto tail = [](const std::string &id) { return id.substr(id.find('-') + 1); };
        return tail(a->id) < tail(b->id);
    });
    for (Entry *e : done) {
        if (total <= keep) break;
        // A file that cannot be deleted stays listed and counted, and the next one is tried.
        if (unlink(e->path.c_str()) != 0) continue;
        log_line("recording %s deleted (recordings over %llu MB)", e->id.c_str(),
                 static_cast<unsigned long long>(opt_.record_keep_mb));
        total -= e->size;
        // Copied because erasing the entry destroys e and its id, which the listener is still to
        // be given.
        std::string id = e->id;
        entries_.erase(id);
        if (listener_) listener_->recording_removed(id);
    }
}

std::optional<RunningRecording> Recorder::running(const Mat &m) {
    auto it = active_.find(m.info().name);
    if (it == active_.end()) return std::nullopt;
    const Entry &e = *it->second.entry;
    return RunningRecording{e.id, static_cast<double>(e.last_us - e.first_us) / 1e6};
}

namespace {

// Renames from to to unless to exists; false with errno set otherwise. Where the filesystem
// cannot refuse to replace in a rename, a hard link and an unlink do the same.
bool move_without_replacing(const std::string &from, const std::string &to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // Only these two errors mean that the no-replace rename is not supported; others, EEXIST among
    // them, go to the caller. link() also refuses an existing target.
    if (errno != EINVAL && errno != ENOSYS) return false;
    if (link(from.c_str(), to.c_str()) != 0) return false;
    if (unlink(from.c_str()) != 0) {
        int err = errno;
        // The new name is taken away again so that the file keeps just its old one, and errno is
        // put back because the caller reads it.
        unlink(to.c_str());
        errno = err;
        return false;
    }
    return true;
}

}  // namespace

RecordingResult Recorder::remove(const std::string &id) {
    auto it = entries_.find(id);
    if (!valid_recording_id(id) || it == entries_.end()) return {RecordingError::NOT_FOUND, "", {}};
    Entry &e = *it->second;
    if (e.active) return {RecordingError::BEING_WRITTEN, "", {}};
    // load_dir() does not look into subfolders, so files moved here are no longer listed after a
    // restart, nor do they count in enforce_keep().
    std::string dir = opt_.record_dir + "/deleted";
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
        return {RecordingError::CANNOT_WRITE,
                "cannot make " + dir + ": " + std::string(strerror(errno)),
                {}};
    // The first free name: ID.csv, then ID-2.csv and on.
    std::string name = id + ".csv";
    // Only a name already taken leads to another try. The last one tried is ID-1000.csv, after
    // which the move is given up.
    for (int k = 2; !move_without_replacing(e.path, dir + "/" + name); ++k) {
        if (errno != EEXIST || k > 1000)
            return {RecordingError::CANNOT_WRITE,
                    "cannot move " + e.path + " into " + dir + ": " + strerror(errno),
                    {}};
        name = id + "-" + std::to_string(k) + ".csv";
    }
    // Taken before the erase below, which destroys e.
    RecordingInfo info = info_of(e);
    log_line("recording %s deleted (moved to deleted/%s)", id.c_str(), name.c_str());
    entries_.erase(it);
    if (listener_) listener_->recording_removed(id);
    return {RecordingError::NONE, "deleted/" + name, info};
}

RecordingResult Recorder::start_recording(Mat &m, const std::string &name,
                                          const std::string &note) {
    const std::string &mat = m.info().name;
    if (active_.count(mat)) return {RecordingError::ALREADY_RECORDING, "", {}};
    if (m.phase() != Phase::STREAMING) return {RecordingError::NOT_STREAMING, "", {}};
    // Asking for a recording lifts the hold that an earlier stop or failure left.
    held_.erase(mat);
    std::string err = start(m, name, note);
    if (!err.empty()) {
        fail(m, err);
        return {RecordingError::CANNOT_WRITE, err, {}};
    }
    // start() has just set recording_id, and enforce_keep() passes over running entries, so the
    // lookup finds the new one.
    return {RecordingError::NONE, "", info_of(*entries_[*m.recording_id])};
}

RecordingResult Recorder::stop_recording(Mat &m) {
    const std::string &mat = m.info().name;
    auto it = active_.find(mat);
    if (it == active_.end()) return {RecordingError::NOT_RECORDING, "", {}};
    Entry *e = it->second.entry;
    stop(mat, "asked to");
    // A stop on request must last under --record always too, or the next image would start a new
    // file.
    held_[mat] = true;
    return {RecordingError::NONE, "", info_of(*e)};
}

}  // namespace matd
