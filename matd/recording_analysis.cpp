#include "recording_analysis.h"

#include <errno.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "fitting_store.h"

namespace matd {

namespace {

// A record's number field (a weight), whether SQLite kept it as an integer or a real.
std::optional<double> number_field(const Record &r, const char *name) {
    auto it = r.values.find(name);
    if (it == r.values.end()) return std::nullopt;
    if (const double *d = std::get_if<double>(&it->second)) return *d;
    if (const int64_t *i = std::get_if<int64_t>(&it->second)) return static_cast<double>(*i);
    return std::nullopt;
}

// Both passes over the file; false with why when it cannot be read.
bool read_twice(const std::string &path, matimage::RideAnalysis &a, std::string &why) {
    return matimage::analyse_passes(a, [&](matimage::StreamParser &parser) {
        FILE *f = fopen(path.c_str(), "r");
        if (!f) {
            why = std::string("cannot open the recording: ") + strerror(errno);
            return false;
        }
        const int saved = matimage::feed_stream(f, parser);
        fclose(f);
        if (saved) why = std::string("cannot read the recording: ") + strerror(saved);
        return saved == 0;
    });
}

}  // namespace

AnalysisResult RecordingAnalyses::analyse(const std::string &path, const AnalysisQuery &q) {
    AnalysisResult r;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        r.error = AnalysisError::CANNOT_READ;
        r.text = std::string("cannot open the recording: ") + strerror(errno);
        return r;
    }
    if (static_cast<uint64_t>(st.st_size) > MAX_ANALYSIS_BYTES) {
        r.error = AnalysisError::TOO_LARGE;
        r.text = "the recording is too large to analyse (" +
                 std::to_string(static_cast<uint64_t>(st.st_size) >> 20) + " MB; at most " +
                 std::to_string(MAX_ANALYSIS_BYTES >> 20) + " MB)";
        return r;
    }
    // The same file unchanged (size and time of the last change) and the same question.
    char key[512];
    snprintf(key, sizeof key, "%lld.%09ld %lld|%.17g|%.17g|%dx%d|%.17g|",
             static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec,
             static_cast<long long>(st.st_size), q.from_s, q.to_s, q.grid.rows, q.grid.cols,
             q.area_above);
    const std::string k = key + path;
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        if (it->key != k) continue;
        kept_.splice(kept_.begin(), kept_, it);
        r.analysis = kept_.front().analysis;
        return r;
    }
    matimage::RideOptions o;
    o.cal = fallback_;
    o.any_file = false;
    o.grid = q.grid;
    o.area_threshold = q.area_above;
    o.from_s = q.from_s;
    o.to_s = q.to_s;
    auto a = std::make_shared<matimage::RideAnalysis>(o);
    if (!read_twice(path, *a, r.text)) {
        r.error = AnalysisError::CANNOT_READ;
        return r;
    }
    kept_.push_front({k, a});
    if (kept_.size() > KEPT) kept_.pop_back();
    r.analysis = std::move(a);
    return r;
}

RideWeights StoreRideFacts::weights(const std::string &recording) {
    RideWeights w;
    RecordingLink link;
    Record fitting, rider, saddle;
    if (!store_.recording_link(recording, link).ok()) return w;
    if (store_.get(Entity::FITTING, link.fitting, fitting).ok()) {
        const std::optional<double> rider_id = number_field(fitting, "rider_id");
        if (rider_id && store_.get(Entity::RIDER, static_cast<int64_t>(*rider_id), rider).ok())
            w.rider_kg = number_field(rider, "weight_kg");
    }
    if (store_.get(Entity::SADDLE, link.saddle, saddle).ok())
        w.saddle_kg = number_field(saddle, "weight_kg");
    return w;
}

bool StoreRideFacts::segment(const std::string &recording, int64_t id, SegmentRange &out) {
    return store_.segment(recording, id, out).ok();
}

}  // namespace matd
