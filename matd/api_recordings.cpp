// The API's recording routes: the recorder's domain results turned into replies.
#include "api.h"
#include "api_request.h"
#include "fitting_api.h"
#include "json_view.h"
#include "recording_view.h"

namespace matd {

// c.mat is dereferenced without a test, so the route must have resolved its mat before this runs.
ApiReply Api::mat_recording(const Call &c) {
    if (!rec_) return error_reply(409, "recording is off (no --record-dir)");
    json j;
    ApiReply err;
    if (!body_object(c.req, j, err)) return err;
    std::string action = text_field(j, "action");
    RecordingResult r;
    if (action == "start")
        r = rec_->start_recording(*c.mat, text_field(j, "name"), text_field(j, "note"));
    else if (action == "stop")
        r = rec_->stop_recording(*c.mat);
    else
        return error_reply(400, "action must be start or stop");
    // Start and stop share this switch. Only a success writes an audit line; a refused request
    // leaves none.
    switch (r.error) {
        case RecordingError::NONE:
            audit(c, c.mat->info().name + ": recording " + action + " " + r.info.id);
            return json_reply(200, dump(recording_json(r.info)));
        case RecordingError::ALREADY_RECORDING:
            return error_reply(409, "already recording");
        case RecordingError::NOT_STREAMING:
            return error_reply(409, "the mat is not streaming");
        case RecordingError::NOT_RECORDING:
            return error_reply(409, "not recording");
        case RecordingError::CANNOT_WRITE:
            return error_reply(507, r.text);
        // Neither outcome has a reply of its own here, so both leave the switch for the 500 below.
        // recording_delete is where BEING_WRITTEN gets its 409.
        case RecordingError::NOT_FOUND:
        case RecordingError::BEING_WRITTEN:
            break;
    }
    return error_reply(500, "recording failed");
}

ApiReply Api::recordings(const Call &) {
    json list = json::array();
    // Without a recorder the reply is still 200, with an empty list, unlike the routes for one
    // recording, which answer 404.
    if (rec_)
        for (const RecordingInfo &i : rec_->list())
            list.push_back(recording_json(i));
    return json_reply(200, dump(json{{"recordings", std::move(list)}}));
}

ApiReply Api::recording(const Call &c) {
    RecordingInfo info;
    // find gives the summary and fills info in one call; a null result also covers the missing
    // recorder.
    const RecordingSummary *s = rec_ ? rec_->find(c.args[0], info) : nullptr;
    if (!s) return error_reply(404, "no such recording");
    json j = recording_json(info);
    // update replaces keys that are already there, so a figure with the same name as a field of
    // recording_json would win.
    j.update(recording_figures_json(*s));
    // The fitting's fields are an extra: without fitting records the recording is still shown.
    if (fittings_) fittings_->add_recording_fields(c.args[0], j);
    return json_reply(200, dump(j));
}

ApiReply Api::recording_delete(const Call &c) {
    if (!rec_) return error_reply(404, "no such recording");
    RecordingResult r = rec_->remove(c.args[0]);
    switch (r.error) {
        case RecordingError::NONE:
            // The result's text has two uses: after a success it says where the recording was
            // moved, after CANNOT_WRITE it is the error message.
            return json_reply(
                200, dump(json{{"recording", r.info.id}, {"deleted", true}, {"moved_to", r.text}}));
        case RecordingError::BEING_WRITTEN:
            return error_reply(409, "the recording is being written: stop it first");
        case RecordingError::CANNOT_WRITE:
            return error_reply(500, r.text);
        default:
            return error_reply(404, "no such recording");
    }
}

ApiReply Api::mat_segment(const Call &c) {
    // The running recording supplies both the id and the time to mark, so the client sends neither
    // in the path. A mat that records nothing gets 409 even when the fitting records are off.
    std::optional<RunningRecording> run = rec_ ? rec_->running(*c.mat) : std::nullopt;
    if (!run) return error_reply(409, "the mat records nothing");
    if (!fittings_) return error_reply(503, "the fitting records are off");
    return fittings_->mark(run->id, run->at_s, c.req.body);
}

ApiReply Api::compare(const Call &c) {
    std::string a = query_param(c.query, "a"), b = query_param(c.query, "b");
    std::string basis = query_param(c.query, "basis");
    if (a.empty() || b.empty()) return error_reply(400, "a and b must name two recordings");
    if (!basis.empty() && basis != "mean" && basis != "peak")
        return error_reply(400, "basis must be mean or peak");
    RecordingInfo ia, ib;
    const RecordingSummary *sa = rec_ ? rec_->find(a, ia) : nullptr;
    const RecordingSummary *sb = rec_ ? rec_->find(b, ib) : nullptr;
    // Names the side that was not found; when both are missing, a is named.
    if (!sa || !sb) return error_reply(404, "no such recording: " + (sa ? b : a));
    std::string ua = sa->unit(), ub = sb->unit();
    if (ua != ub)
        return error_reply(400, "the recordings are in different units (" + ua + ", " + ub + ")");
    // An absent basis was let through above and becomes MEAN here.
    CompareBasis cb = basis == "peak" ? CompareBasis::PEAK : CompareBasis::MEAN;
    return compare_analysed(c, ia, *sa, ib, *sb, cb);
}

ApiReply Api::recording_frames(const Call &c) {
    if (!rec_ || rec_->file(c.args[0]).empty()) return error_reply(404, "no such recording");
    auto number = [&](const char *key, uint64_t dflt, uint64_t &v) {
        std::string s = query_param(c.query, key);
        // The comma expression stores the default in v and then returns true, so an absent
        // parameter counts as valid.
        if (s.empty()) return v = dflt, true;
        return mat::parse_number(s, v);
    };
    uint64_t from = 1, count = 0;
    // The tests run left to right, so from and count are compared only after they were parsed. A
    // count of 0 is accepted, and 500 is the largest.
    if (!number("from", 1, from) || from == 0 || !number("count", 100, count) || count > 500)
        return error_reply(400,
                           "from (counting from 1) and count must be numbers, count at most 500");
    FrameSlice slice;
    RecordingInfo info;
    const RecordingSummary *s = rec_->find(c.args[0], info);
    // Clients count frames from 1, the recorder from 0: from=101 asks for index 100. The check for
    // 0 above keeps this unsigned subtraction from wrapping to a huge index.
    if (!s || !rec_->frames(c.args[0], from - 1, count, slice))
        return error_reply(404, "no such recording");
    return json_reply(200, dump(recording_frames_json(*s, slice)));
}

ApiReply Api::recording_file(const Call &c) {
    std::string path = rec_ ? rec_->file(c.args[0]) : "";
    if (path.empty()) return error_reply(404, "no such recording");
    ApiReply r;
    // Only the path goes into the reply, not the contents, so a long recording isn't loaded into
    // memory here.
    r.file = path;
    r.content_type = "text/csv; charset=utf-8";
    // The id becomes part of the header only after rec_->file has found a file for it.
    r.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + c.args[0] + ".csv\"");
    return r;
}

}  // namespace matd
