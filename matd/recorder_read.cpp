// The recordings as others read them: the list, one with its summary, frames, the file; and
// the files of earlier runs, read when first asked about.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "recorder.h"

namespace matd {

namespace {

uint64_t file_size(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

}  // namespace

void Recorder::load_dir() {
    DIR *d = opendir(opt_.record_dir.c_str());
    if (!d) return;
    for (dirent *de; (de = readdir(d)) != nullptr;) {
        std::string n = de->d_name;
        if (n.size() < 5 || n.compare(n.size() - 4, 4, ".csv") != 0) continue;
        std::string id = n.substr(0, n.size() - 4);
        if (!valid_recording_id(id)) continue;
        auto e = std::make_unique<Entry>();
        e->id = id;
        e->path = opt_.record_dir + "/" + n;
        e->size = file_size(e->path);
        entries_[id] = std::move(e);
    }
    closedir(d);
}

// A file from an earlier run is read once, when first asked about.
Recorder::Entry &Recorder::scanned(Entry &e) {
    if (e.scanned || e.active) return e;
    FILE *f = fopen(e.path.c_str(), "r");
    RecordScan scan(board_.calibration());
    if (f) {
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            scan.feed(buf, n);
        fclose(f);
    }
    scan.finish();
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
    e.summary = scan.summary;
    e.first_us = 0;
    e.last_us = static_cast<uint64_t>(scan.summary.last_t_s() * 1e6);
    e.size = file_size(e.path);
    e.scanned = true;
    return e;
}

std::vector<RecordingInfo> Recorder::list() {
    std::vector<const Entry *> v;
    for (auto &[id, e] : entries_)
        v.push_back(&scanned(*e));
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
    out.from = from;
    out.total = e.offsets.size();
    out.frames.clear();
    FILE *f = from < e.offsets.size() ? fopen(e.path.c_str(), "r") : nullptr;
    if (f && fseeko(f, static_cast<off_t>(e.offsets[from]), SEEK_SET) == 0) {
        struct Sink : matimage::StreamParser::Sink {
            std::vector<RecordedFrame> *out;
            uint64_t index, left;
            void on_frame(const matimage::ParsedFrame &p) override {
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
        sink.left = std::min<uint64_t>(count, e.offsets.size() - from);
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
