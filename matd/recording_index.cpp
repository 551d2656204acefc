#include "recording_index.h"

#include "log.h"

namespace matd {

void RecordingIndex::recording_done(const RecordingInfo &info, const RecordingSummary &s,
                                    const std::string &file, bool ended) {
    // An earlier run's file the index has already: no write (and no sync) on every start.
    IndexedRecording r;
    if (!ended && store_.indexed(info.id, r).ok()) return;
    r.id = info.id;
    size_t slash = file.rfind('/');
    r.file = slash == std::string::npos ? file : file.substr(slash + 1);  // under --record-dir
    r.mat = info.mat;
    r.name = info.name;
    r.note = info.note;
    r.start = info.start;
    r.end = info.end.value_or("");
    r.unit = s.unit();
    r.images = info.images;
    r.duration_s = info.duration_s;
    r.size_bytes = info.size_bytes;
    bool added = false;
    StoreResult w = store_.index_recording(r, !ended, added);
    if (!w.ok()) log_line("recording %s not indexed: %s", info.id.c_str(), w.text.c_str());
    if (!ended) {
        imported_ += added;
        return;
    }
    StoreResult c = store_.close_segments(info.id, info.duration_s);
    if (!c.ok())
        log_line("recording %s: its open segment stays open: %s", info.id.c_str(), c.text.c_str());
}

void RecordingIndex::earlier_read() {
    if (imported_ == 0 && store_.migrated_from() >= 3) return;
    log_line("recordings index: %zu recording%s from %s imported", imported_,
             imported_ == 1 ? "" : "s", record_dir_.c_str());
}

void RecordingIndex::recording_removed(const std::string &id) {
    StoreResult r = store_.forget_recording(id);
    if (!r.ok())
        log_line("recording %s: its links and segments stay: %s", id.c_str(), r.text.c_str());
}

}  // namespace matd
