// The API's analysis routes: a recording's (or a segment's) figures from the image library's ride
// analysis, with the weights and segments of the fitting records.
#include <cmath>
#include <tuple>

#include "api.h"
#include "api_request.h"
#include "recording_analysis.h"
#include "recording_view.h"

namespace matd {

namespace {

// A query's number; absent leaves v as it is. False when it is there but no number.
bool number_param(const std::string &query, const std::string &key, double &v, bool &given) {
    const std::string s = query_param(query, key);
    // An empty value counts as absent: given is false and the call succeeds, so callers test given
    // before they judge v.
    given = !s.empty();
    return s.empty() || mat::parse_number(s, v);
}

// "RxC", 1x1 to ROWSxCOLS.
bool parse_grid(const std::string &s, matimage::RegionGrid &g) {
    const size_t x = s.find('x');
    if (x == std::string::npos) return false;
    int r = 0, c = 0;
    if (!mat::parse_number(std::string_view(s).substr(0, x), r) ||
        !mat::parse_number(std::string_view(s).substr(x + 1), c))
        return false;
    // g is overwritten before the size is checked, so after false it may hold a refused grid;
    // analyse answers 400 at once and never uses it.
    g = {r, c};
    return g.valid();
}

}  // namespace

// Returns nullopt on success and an error reply otherwise. out is filled step by step and
// out.analysis comes last, so a caller must test the reply before it dereferences out.analysis.
std::optional<ApiReply> Api::analyse(const std::string &id, const std::string &query,
                                     const char *segment_key, bool with_range,
                                     AnalysedRecording &out) {
    RecordingInfo info;
    // Without a recorder the path stays empty, and the test below then stops before it would call
    // rec_->find.
    const std::string path = rec_ ? rec_->file(id) : "";
    if (path.empty() || !rec_->find(id, info)) return error_reply(404, "no such recording: " + id);
    out.id = id;
    AnalysisQuery &q = out.query;
    const std::string grid = query_param(query, "grid");
    if (!grid.empty() && !parse_grid(grid, q.grid))
        return error_reply(400, "grid must be ROWSxCOLS, 1x1 to 28x16, not '" + grid + "'");
    bool given = false;
    // The negated comparison also refuses NaN, which a plain q.area_above < 0 would let through.
    if (!number_param(query, "area_above", q.area_above, given) || (given && !(q.area_above >= 0)))
        return error_reply(400, "area_above must be a pressure of 0 or more");
    const std::string seg = query_param(query, segment_key);
    bool from_given = false, to_given = false;
    if (with_range) {
        if (!number_param(query, "from_s", q.from_s, from_given) || !(q.from_s >= 0))
            return error_reply(400, "from_s must be seconds of 0 or more");
        // The end must lie strictly after the start: from_s=10&to_s=10 gets 400. A to_s left out
        // keeps the query's default.
        if (!number_param(query, "to_s", q.to_s, to_given) || (to_given && !(q.to_s > q.from_s)))
            return error_reply(400, "to_s must be seconds after from_s");
    }
    // A segment brings its own range, so it can't be combined with from_s or to_s. For a
    // comparison with_range is false, both flags stay false and this test never refuses.
    if (!seg.empty()) {
        if (from_given || to_given)
            return error_reply(400,
                               std::string(segment_key) + " and from_s/to_s exclude each other");
        int64_t sid = 0;
        SegmentRange s;
        // A segment that is no number, an unset facts_ and an unknown segment all give the same
        // 404.
        if (!mat::parse_number(seg, sid) || !facts_ || !facts_->segment(id, sid, s))
            return error_reply(404, std::string("no such segment (") + segment_key + "=" + seg +
                                        ") of recording " + id);
        q.from_s = s.from_s;
        // A segment without an end is passed on as -1: one starting at 30 s gives from_s 30, to_s
        // -1. The query's own to_s can't be negative, as it must exceed a from_s of 0 or more.
        q.to_s = s.to_s ? *s.to_s : -1;
        out.segment = s;
    }
    if (facts_) out.weights = facts_->weights(id);
    // Made at the first analysis and kept for later requests, with the board's calibration as it
    // was at that moment.
    if (!analyses_) analyses_ = std::make_shared<RecordingAnalyses>(board_.calibration());
    AnalysisResult r = analyses_->analyse(path, q);
    switch (r.error) {
        case AnalysisError::NONE:
            break;
        case AnalysisError::TOO_LARGE:
            return error_reply(413, r.text);
        case AnalysisError::CANNOT_READ:
            return error_reply(500, r.text);
    }
    out.analysis = std::move(r.analysis);
    return std::nullopt;
}

ApiReply Api::recording_analysis(const Call &c) {
    AnalysedRecording a;
    if (auto err = analyse(c.args[0], c.query, "segment", true, a)) return *err;
    // The query's weights override the fitting's.
    CheckWeights w{a.weights.rider_kg, a.weights.saddle_kg};
    // Each weight is overridden on its own: with only rider_kg=80 in the query, the saddle's
    // weight stays the fitting's. The pointers lead into w, so a.weights is unchanged.
    for (auto [key, kg] :
         {std::pair{"rider_kg", &w.rider_kg}, std::pair{"saddle_kg", &w.saddle_kg}}) {
        double v = 0;
        bool given = false;
        // Both ends are allowed, and NaN fails the comparison and is refused too.
        if (!number_param(c.query, key, v, given) || (given && !(v >= 0 && v <= 1000)))
            return error_reply(400, std::string(key) + " must be a weight from 0 to 1000 kg");
        if (given) *kg = v;
    }
    return json_reply(200, dump(analysis_json(a.id, a.segment, a.query, *a.analysis, w)));
}

ApiReply Api::compare_analysed(const Call &c, const RecordingInfo &ia, const RecordingSummary &sa,
                               const RecordingInfo &ib, const RecordingSummary &sb,
                               CompareBasis basis) {
    AnalysedRecording a, b;
    // Both sides read the same query, so grid and area_above are the same for a and b; only the
    // segment key differs.
    if (auto err = analyse(ia.id, c.query, "a_segment", false, a)) return *err;
    if (auto err = analyse(ib.id, c.query, "b_segment", false, b)) return *err;
    // A side with a segment shows that segment's maps; without one its whole recording's, as
    // the recording shows them.
    auto run = [](const AnalysedRecording &x, const RecordingSummary &s) {
        return x.segment ? x.analysis->ride_maps().summary(s.contact_threshold(), s.calibration())
                         : s.run();
    };
    // One contact threshold and one calibration serve both sides here, those of a.
    json j = comparison_json(ia, run(a, sa), ib, run(b, sb), sa.contact_threshold(),
                             sa.calibration(), basis);
    const matimage::RegionTable ra = fitter_regions(*a.analysis), rb = fitter_regions(*b.analysis);
    // A negative threshold means the analysis has none of its own, and the default for a's
    // calibration is used. The one value goes into both region tables and their difference, so the
    // areas count from the same pressure.
    const double area = a.analysis->area_threshold() >= 0
                            ? a.analysis->area_threshold()
                            : matimage::default_area_threshold(a.analysis->calibration());
    // The tuples hold pointers, so no analysis or table is copied; the fields are added to the
    // side objects under "a" and "b" in j.
    for (auto [side, x, t] : {std::tuple{"a", &a, &ra}, std::tuple{"b", &b, &rb}}) {
        j[side]["segment"] = x->segment ? segment_range_json(*x->segment) : json(nullptr);
        j[side]["regions"] = region_table_json(*t, area);
        j[side]["load_check"] = load_check_json(
            load_check_of(*x->analysis, {x->weights.rider_kg, x->weights.saddle_kg}),
            x->weights.rider_kg, x->weights.saddle_kg);
    }
    // The difference may have no value; regions_diff is then null and the rest of the comparison
    // is still sent.
    const std::optional<matimage::RegionTable> d = matimage::region_difference(ra, rb);
    j["regions_diff"] = d ? region_table_json(*d, area, true) : json(nullptr);
    return json_reply(200, dump(j));
}

}  // namespace matd
