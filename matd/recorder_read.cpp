// The recordings as others read them: the list, one with its summary, frames, the file; and
// the files of earlier runs, read when first asked about.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>

#include "recorder.h"

namespace matd {

namespace {

// A size of 0 stands for a file that cannot be looked at as well as for an empty one.
uint64_t file_size(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

}  // namespace

// Makes unread entries from the names alone, so starting up does not wait for the contents;
// scan_step() or scanned() fills them in later.
void Recorder::load_dir() {
    DIR *d = opendir(opt_.record_dir.c_str());
    if (!d) return;
    for (dirent *de; (de = readdir(d)) != nullptr;) {
        std::string n = de->d_name;
        if (n.size() < 5 || n.compare(n.size() - 4, 4, ".csv") != 0) continue;
        std::string id = n.substr(0, n.size() - 4);
        // Files whose name could not be an id are left alone: not listed, not counted and never
        // deleted by enforce_keep().
        if (!valid_recording_id(id)) continue;
        auto e = std::make_unique<Entry>();
        e->id = id;
        e->path = opt_.record_dir + "/" + n;
        e->size = file_size(e->path);
        entries_[id] = std::move(e);
    }
    closedir(d);
}

// Moves a finished scan's results into the entry. The offsets and summary are moved out, so the
// scan is spent afterwards.
void Recorder::take_scan(Entry &e, RecordScan &scan) {
    const auto &meta = scan.info().meta;
    auto m = [&](const char *k) {
        auto it = meta.find(k);
        return it != meta.end() ? it->second : std::string();
    };
    e.mat = m("mat");
    e.name = m("name");
    e.note = m("note");
    e.type = m("type");
    e.start = m("start");
    e.end = m("end");
    e.speed = std::atol(m("speed").c_str());
    e.images = scan.offsets.size();
    e.offsets = std::move(scan.offsets);
    e.summary = std::move(scan.summary);
    e.baseline = scan.info().baseline;
    e.first_us = 0;
    e.last_us = static_cast<uint64_t>(e.summary.last_t_s() * 1e6);
    e.size = file_size(e.path);
    e.scanned = true;
    // The false marks a file of an earlier run; stop() passes true for one that has just ended.
    if (listener_) listener_->recording_done(info_of(e), e.summary, e.path, false);
}

// A file from an earlier run not read yet is read whole now (the rest of what the background
// scan had begun on it, if that is where it is).
Recorder::Entry &Recorder::scanned(Entry &e) {
    if (e.scanned || e.active) return e;
    std::unique_ptr<RecordScanner> s;
    if (scanning_id_ == e.id) {
        // Taking over the half-read scanner avoids reading its first part twice. Clearing the id
        // makes the next scan_step() go on to another file.
        s = std::move(scanning_);
        scanning_id_.clear();
    }
    if (!s) s = std::make_unique<RecordScanner>(e.path, board_.calibration());
    // With no real limit on the bytes, a step runs to the end of the file.
    while (!s->step(SIZE_MAX)) {
    }
    take_scan(e, s->scan());
    return e;
}

void Recorder::scan_in_background(std::function<void(std::function<void()>)> post) {
    post_ = std::move(post);
    // A snapshot of what is unread now. Recordings started later need no scan, since start() marks
    // them scanned.
    for (const auto &[id, e] : entries_)
        if (!e->scanned && !e->active) to_scan_.push_back(id);
    if (!to_scan_.empty())
        post_([this] { scan_step(); });
    else
        tell_earlier_read();
}

// Passes on, at most once, that the files of earlier runs are read. With no listener set nothing
// is marked as told.
void Recorder::tell_earlier_read() {
    if (earlier_told_ || !listener_) return;
    earlier_told_ = true;
    listener_->earlier_read();
}

// One slice of the background scan, then the next is put behind whatever else is waiting.
void Recorder::scan_step() {
    // After a finished file the id still names it, and its scanned flag then sends this turn to
    // the next file. An empty id matches no entry either.
    auto it = entries_.find(scanning_id_);
    if (it == entries_.end() || it->second->scanned) {  // done, deleted, or read on request
        scanning_.reset();
        scanning_id_.clear();
        while (!to_scan_.empty() && scanning_id_.empty()) {
            auto next = entries_.find(to_scan_.front());
            to_scan_.pop_front();
            // The queue holds ids, not pointers, because entries may be deleted or read on request
            // while they wait.
            if (next == entries_.end() || next->second->scanned || next->second->active) continue;
            scanning_id_ = next->first;
            scanning_ = std::make_unique<RecordScanner>(next->second->path, board_.calibration());
        }
        // Nothing is left to read, so no further step is posted and the chain ends.
        if (scanning_id_.empty()) return tell_earlier_read();
        it = entries_.find(scanning_id_);
    }
    // One slice of 256 KB: a file of exactly 1 MB takes four steps for its bytes and a fifth that
    // finds the end.
    if (scanning_->step()) {
        take_scan(*it->second, scanning_->scan());
        scanning_.reset();
    }
    // The posted call holds this, so the recorder must still exist when it runs.
    post_([this] { scan_step(); });
}

std::vector<RecordingInfo> Recorder::list() {
    std::vector<const Entry *> v;
    for (auto &[id, e] : entries_) {
        // Reading these here would hold up the event loop, which is what the slices avoid. Without
        // post_ they are read at once below.
        if (post_ && !e->scanned && !e->active)
            continue;  // listed once the background scan has read it
        v.push_back(&scanned(*e));
    }
    std::sort(v.begin(), v.end(),
              [](const Entry *a, const Entry *b) { return a->start > b->start; });
    std::vector<RecordingInfo> out;
    for (const Entry *e : v)
        out.push_back(info_of(*e));
    return out;
}

const RecordingSummary *Recorder::find(const std::string &id, RecordingInfo &info) {
    auto it = entries_.find(id);
    if (!valid_recording_id(id) || it == entries_.end()) return nullptr;
    Entry &e = scanned(*it->second);
    info = info_of(e);
    // Points into the entry, so it holds only until the recording is removed.
    return &e.summary;
}

std::string Recorder::file(const std::string &id) {
    auto it = entries_.find(id);
    if (!valid_recording_id(id) || it == entries_.end()) return "";
    return it->second->path;
}

bool Recorder::frames(const std::string &id, uint64_t from, uint64_t count, FrameSlice &out) {
    auto it = entries_.find(id);
    if (!valid_recording_id(id) || it == entries_.end()) return false;
    Entry &e = scanned(*it->second);
    // A known id gives true even when from is past the end or the file cannot be opened; the slice
    // then has a total but no frames.
    out.from = from;
    out.total = e.offsets.size();
    out.baseline = e.baseline;
    out.frames.clear();
    // The index gives a place to seek to and how many images to pass over from there. If that
    // place is six images before from, skip is 6 and the seventh image read gets index from.
    FrameIndex::Place at = from < out.total ? e.offsets.locate(from) : FrameIndex::Place{};
    FILE *f = from < out.total ? fopen(e.path.c_str(), "r") : nullptr;
    if (f && fseeko(f, static_cast<off_t>(at.offset), SEEK_SET) == 0) {
        struct Sink : matimage::StreamParser::Sink {
            std::vector<RecordedFrame> *out;
            uint64_t index, skip, left;
            void on_frame(const matimage::ParsedFrame &p) override {
                if (skip > 0) return void(--skip);  // from the index's mark up to the first asked
                // The rest of a buffer is still parsed after the last image wanted, so further
                // ones are ignored.
                if (left == 0) return;
                --left;
                out->push_back(RecordedFrame{index++, p.time_us, p.values});
            }
            void on_status(std::string_view) override {}
            void on_meta(std::string_view, std::string_view) override {}
            void on_skip(matimage::SkipReason) override {}
        } sink;
        sink.out = &out.frames;
        sink.index = from;
        sink.skip = at.skip;
        // Skipped images do not use up left, so count applies to the images handed out. No wrap is
        // possible, as f is open only when from is below the total.
        sink.left = std::min<uint64_t>(count, out.total - from);
        matimage::StreamParser parser(sink);
        char buf[65536];
        size_t n;
        while (sink.left > 0 && (n = fread(buf, 1, sizeof buf, f)) > 0)
            parser.feed(buf, n);
    }
    if (f) fclose(f);
    return true;
}

}  // namespace matd
