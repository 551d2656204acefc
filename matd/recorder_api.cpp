// The recordings as the API shows them: the list, one summary, frames, the file; and the
// files of earlier runs, read when first asked about.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>

#include "json_view.h"
#include "recorder.h"

namespace matd {

namespace {

// Gives 0 when the file cannot be looked at, so such a file adds nothing to the total.
uint64_t file_size(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

}  // namespace

// Only names, paths and sizes are taken here; the contents wait for scanned(). A folder that
// cannot be opened leaves the table empty.
void Recorder::load_dir() {
    DIR *d = opendir(opt_.record_dir.c_str());
    if (!d) return;
    for (dirent *de; (de = readdir(d)) != nullptr;) {
        std::string n = de->d_name;
        // Five characters are the shortest name with an id before ".csv", as in "a.csv"; ".csv"
        // alone is passed over.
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
    // A running entry is kept up to date by write(), so its file need not be read.
    if (e.scanned || e.active) return e;
    FILE *f = fopen(e.path.c_str(), "r");
    RecordScan scan;
    scan.threshold = opt_.threshold;
    scan.cal = board_.calibration();
    // A file that cannot be opened gives an empty scan and is still marked scanned, so it is
    // listed with no images and not tried again.
    if (f) {
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            scan.feed(buf, n);
        fclose(f);
    }
    scan.finish();
    // A key the file lacks becomes an empty text, and for the speed atol makes 0 of that.
    auto m = [&](const char *k) { return scan.meta.count(k) ? scan.meta[k] : std::string(); };
    e.mat = m("mat");
    e.name = m("name");
    e.note = m("note");
    e.type = m("type");
    e.start = m("start");
    e.end = m("end");
    e.speed = std::atol(m("speed").c_str());
    // Counted before the offsets are moved out of the scan on the next line.
    e.images = scan.offsets.size();
    e.offsets = std::move(scan.offsets);
    e.summary = scan.summary;
    // Image times in a file begin at 0, so the last time alone gives the duration.
    e.first_us = 0;
    e.last_us = static_cast<uint64_t>(scan.summary.last_t_s() * 1e6);
    e.size = file_size(e.path);
    e.scanned = true;
    return e;
}

// An empty sub is the list. Otherwise "/mat1-7/frames" is split at the second slash into the id
// "mat1-7" and the part "frames"; with no second slash the part is empty and the summary is meant.
ApiReply Recorder::get(const std::string &sub, const std::string &query) {
    if (sub.empty()) {
        std::vector<const Entry *> v;
        // The list needs each file's metadata, so the first call reads all files not read yet,
        // whole.
        for (auto &[id, e] : entries_)
            v.push_back(&scanned(*e));
        // Newest first, by comparing the start texts; entries without one come last.
        std::sort(v.begin(), v.end(),
                  [](const Entry *a, const Entry *b) { return a->start > b->start; });
        nlohmann::json list = nlohmann::json::array();
        for (const Entry *e : v)
            list.push_back(entry_json(*e));
        return json_reply(200, dump(nlohmann::json{{"recordings", std::move(list)}}));
    }
    if (sub[0] != '/') return error_reply(404, "no such endpoint");
    std::string rest = sub.substr(1);
    size_t slash = rest.find('/');
    std::string id = rest.substr(0, slash),
                what = slash == std::string::npos ? "" : rest.substr(slash + 1);
    auto it = entries_.find(id);
    if (!valid_recording_id(id) || it == entries_.end())
        return error_reply(404, "no such recording");
    Entry &e = scanned(*it->second);
    if (what.empty()) {
        nlohmann::json j = entry_json(e);
        // Where both have the same key, the summary's value replaces the entry's.
        j.update(e.summary.json());
        return json_reply(200, dump(j));
    }
    if (what == "frames") return frames(e, query);
    if (what == "file") {
        ApiReply r;
        r.file = e.path;
        r.content_type = "text/csv; charset=utf-8";
        r.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + e.id + ".csv\"");
        return r;
    }
    return error_reply(404, "no such endpoint");
}

ApiReply Recorder::frames(Entry &e, const std::string &query) {
    // An absent or empty parameter takes the default. Otherwise the whole text must be an unsigned
    // number: "12" passes, "12x" and "-1" do not.
    auto number = [&](const char *key, uint64_t dflt, uint64_t &v) {
        std::string s = query_param(query, key);
        if (s.empty()) return v = dflt, true;
        auto r = std::from_chars(s.data(), s.data() + s.size(), v);
        return r.ec == std::errc() && r.ptr == s.data() + s.size();
    };
    uint64_t from = 0, count = 0;
    if (!number("from", 0, from) || !number("count", 100, count) || count > 500)
        return error_reply(400, "from and count must be numbers, count at most 500");
    nlohmann::json frames = nlohmann::json::array();
    // A from at or past the end opens no file; the reply then has an empty list and the total, so
    // a caller paging through learns where to stop.
    FILE *f = from < e.offsets.size() ? fopen(e.path.c_str(), "r") : nullptr;
    if (f && fseeko(f, static_cast<off_t>(e.offsets[from]), SEEK_SET) == 0) {
        struct Sink : matimage::StreamParser::Sink {
            nlohmann::json *out;
            uint64_t index, left;
            void on_frame(const matimage::ParsedFrame &p) override {
                // One buffer may hold more images than were asked for, and the parser reports them
                // all, so the surplus is dropped here.
                if (left == 0) return;
                --left;
                nlohmann::json v = nlohmann::json::array();
                for (uint16_t x : p.values)
                    v.push_back(x);
                out->push_back({{"index", index++}, {"time_us", p.time_us}, {"values", v}});
            }
            void on_status(std::string_view) override {}
            void on_meta(std::string_view, std::string_view) override {}
            void on_skip(matimage::SkipReason) override {}
        } sink;
        sink.out = &frames;
        sink.index = from;
        // f is open only if from is below the number of offsets, so the subtraction cannot wrap.
        // Of 250 images, from 200 and count 100 leave 50.
        sink.left = std::min<uint64_t>(count, e.offsets.size() - from);
        matimage::StreamParser parser(sink);
        char buf[65536];
        size_t n;
        while (sink.left > 0 && (n = fread(buf, 1, sizeof buf, f)) > 0)
            parser.feed(buf, n);
    }
    if (f) fclose(f);
    return json_reply(
        200, dump(nlohmann::json{{"from", from}, {"total", e.offsets.size()}, {"frames", frames}}));
}

}  // namespace matd
