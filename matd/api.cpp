#include "api.h"

#include <sys/stat.h>

#include <charconv>

#include "json_view.h"
#include "log.h"
#include "token.h"

namespace matd {

namespace {

constexpr size_t MAX_COMMAND = 399;  // padstream's console takes lines in pieces of this size

bool parse_u64(const std::string &s, uint64_t &v) {
    if (s.empty()) return false;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

const char *content_type_of(const std::string &path) {
    static const std::pair<const char *, const char *> TYPES[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".map", "application/json"},
        {".txt", "text/plain; charset=utf-8"},
        {".webmanifest", "application/manifest+json"}};
    for (const auto &[ext, type] : TYPES) {
        std::string e(ext);
        if (path.size() >= e.size() && path.compare(path.size() - e.size(), e.size(), e) == 0)
            return type;
    }
    return "application/octet-stream";
}

// The request body as a JSON object, or an error reply.
bool body_object(const ApiRequest &req, json &j, ApiReply &err) {
    j = json::parse(req.body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        err = error_reply(400, "the body must be a JSON object");
        return false;
    }
    return true;
}

// A text field of a body, cut to 200 bytes; empty when absent or no text.
std::string text_field(const json &body, const char *key) {
    auto it = body.find(key);
    if (it == body.end() || !it->is_string()) return "";
    return it->get<std::string>().substr(0, 200);
}

std::vector<std::string> split_path(const std::string &path) {
    std::vector<std::string> parts;
    size_t i = 1;  // past the leading '/'
    while (i <= path.size()) {
        size_t slash = path.find('/', i);
        if (slash == std::string::npos) slash = path.size();
        parts.push_back(path.substr(i, slash - i));
        i = slash + 1;
    }
    return parts;
}

// The path's parts where the pattern has {}; false when it does not match.
bool match(const char *pattern, const std::vector<std::string> &parts,
           std::vector<std::string> &args) {
    std::vector<std::string> want = split_path(pattern);
    if (want.size() != parts.size()) return false;
    args.clear();
    for (size_t i = 0; i < want.size(); ++i) {
        if (want[i] == "{}") {
            if (parts[i].empty()) return false;
            args.push_back(parts[i]);
        } else if (want[i] != parts[i]) {
            return false;
        }
    }
    return true;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

ApiReply json_reply(unsigned status, const std::string &body) {
    ApiReply r;
    r.status = status;
    r.body = body;
    return r;
}

ApiReply error_reply(unsigned status, const std::string &text) {
    ApiReply r = json_reply(status, dump(error_json(text)));
    r.log = text;
    return r;
}

std::string query_param(const std::string &query, const std::string &key) {
    size_t i = 0;
    while (i <= query.size()) {
        size_t amp = query.find('&', i);
        if (amp == std::string::npos) amp = query.size();
        std::string pair = query.substr(i, amp - i);
        size_t eq = pair.find('=');
        if (pair.substr(0, eq) == key && eq != std::string::npos) {
            std::string v, raw = pair.substr(eq + 1);
            for (size_t k = 0; k < raw.size(); ++k) {
                int hi = k + 2 < raw.size() && raw[k] == '%' ? hex_digit(raw[k + 1]) : -1;
                int lo = hi >= 0 ? hex_digit(raw[k + 2]) : -1;
                if (lo >= 0) {
                    v.push_back(static_cast<char>(hi * 16 + lo));
                    k += 2;
                } else {
                    v.push_back(raw[k] == '+' ? ' ' : raw[k]);
                }
            }
            return v;
        }
        i = amp + 1;
    }
    return {};
}

bool safe_relative_path(const std::string &path) {
    if (path.empty() || path.size() > 512) return false;
    size_t i = 0;
    while (i <= path.size()) {
        size_t slash = path.find('/', i);
        if (slash == std::string::npos) slash = path.size();
        std::string part = path.substr(i, slash - i);
        if (part.empty() || part[0] == '.') return false;
        for (char c : part)
            if (static_cast<unsigned char>(c) < 0x20 || c == '\\') return false;
        i = slash + 1;
    }
    return true;
}

bool Api::authorised(const ApiRequest &req) const {
    if (cfg_.token.empty()) return true;
    std::string_view t = bearer_token(req.authorization);
    if (t.empty()) t = cookie_value(req.cookie, "matd_token");
    return !t.empty() && token_equal(t, cfg_.token);
}

const Api::Route Api::ROUTES[] = {
    {"GET", "/api/info", &Api::info, true, false},
    {"POST", "/api/login", &Api::login, true, false},
    {"GET", "/api/colormaps", &Api::colormaps, false, false},
    {"GET", "/api/mats", &Api::mats, false, false},
    {"GET", "/api/stream", &Api::mats_stream, false, false},
    {"GET", "/api/mats/{}", &Api::mat, false, true},
    {"GET", "/api/mats/{}/image", &Api::mat_image, false, true},
    {"GET", "/api/mats/{}/stream", &Api::mat_stream, false, true},
    {"GET", "/api/mats/{}/replies", &Api::mat_replies, false, true},
    {"POST", "/api/mats/{}/command", &Api::mat_command, false, true},
    {"POST", "/api/mats/{}/tare", &Api::mat_tare, false, true},
    {"POST", "/api/mats/{}/recording", &Api::mat_recording, false, true},
    {"GET", "/api/recordings", &Api::recordings, false, false},
    {"GET", "/api/recordings/{}", &Api::recording, false, false},
    {"GET", "/api/recordings/{}/frames", &Api::recording_frames, false, false},
    {"GET", "/api/recordings/{}/file", &Api::recording_file, false, false},
};

ApiReply Api::handle(const ApiRequest &req) {
    std::string path = req.target, query;
    size_t q = path.find('?');
    if (q != std::string::npos) {
        query = path.substr(q + 1);
        path.resize(q);
    }
    if (path.rfind("/api/", 0) != 0 && path != "/api") {
        if (req.method == "GET" || req.method == "HEAD") return static_file(path);
        ApiReply r = error_reply(405, "method not allowed");
        r.headers.emplace_back("Allow", "GET, HEAD");
        return r;
    }
    std::vector<std::string> parts = split_path(path), args;
    const Route *found = nullptr;
    std::string allow;
    bool open = true;
    for (const Route &r : ROUTES) {
        if (!match(r.pattern, parts, args)) continue;
        open = open && r.open;
        if (req.method == r.method) {
            found = &r;
            break;
        }
        allow += (allow.empty() ? "" : ", ") + std::string(r.method);
    }
    if (!(found ? found->open : open && !allow.empty()) && !authorised(req))
        return error_reply(401, "a token is required");
    if (!found && allow.empty()) return error_reply(404, "no such endpoint");
    if (!found) {
        ApiReply r = error_reply(405, "method not allowed");
        r.headers.emplace_back("Allow", allow);
        return r;
    }
    Call c{req, query, args};
    if (found->for_mat) {
        c.mat = board_.find(args[0]);
        if (!c.mat) return error_reply(404, "no such mat");
    }
    return (this->*found->handler)(c);
}

ApiReply Api::info(const Call &) {
    json j{{"version", cfg_.version},
           {"token_required", token_required()},
           {"record_mode", record_mode_name(cfg_.record_mode)},
           {"colormaps", {"viridis", "inferno", "clinical"}}};
    return json_reply(200, dump(j));
}

ApiReply Api::login(const Call &c) {
    json j;
    ApiReply err;
    if (!body_object(c.req, j, err)) return err;
    auto t = j.find("token");
    if (t == j.end() || !t->is_string() || !token_equal(t->get<std::string>(), cfg_.token) ||
        cfg_.token.empty())
        return error_reply(401, "wrong token");
    ApiReply r = json_reply(200, dump(json{{"ok", true}}));
    r.headers.emplace_back("Set-Cookie",
                           "matd_token=" + cfg_.token + "; Path=/; HttpOnly; SameSite=Strict");
    return r;
}

ApiReply Api::colormaps(const Call &) {
    static const std::string maps = dump(colormaps_json());
    return json_reply(200, maps);
}

ApiReply Api::mats(const Call &) {
    return json_reply(200, dump(mats_json(board_, mono_us())));
}

ApiReply Api::mats_stream(const Call &) {
    ApiReply r;
    r.stream = ApiReply::Stream::MATS;
    return r;
}

ApiReply Api::mat(const Call &c) {
    return json_reply(200, dump(mat_json(*c.mat, mono_us())));
}

ApiReply Api::mat_image(const Call &c) {
    auto img = c.mat->latest();
    if (!img || !img->json) return error_reply(404, "no image yet");
    return json_reply(200, *img->json);
}

ApiReply Api::mat_stream(const Call &c) {
    ApiReply r;
    r.stream = ApiReply::Stream::MAT;
    r.mat = c.mat->info().name;
    r.replay = parse_u64(c.req.last_event_id, r.after_seq) ||
               parse_u64(query_param(c.query, "after"), r.after_seq);
    uint64_t replies = 0;
    if (parse_u64(query_param(c.query, "replies_after"), replies)) r.replies_after = replies;
    return r;
}

ApiReply Api::mat_replies(const Call &c) {
    uint64_t after = 0;
    std::string a = query_param(c.query, "after");
    if (!a.empty() && !parse_u64(a, after)) return error_reply(400, "after must be a number");
    json lines = json::array();
    for (const auto &r : c.mat->replies_after(after))
        lines.push_back(reply_json(r));
    return json_reply(200, dump(json{{"lines", std::move(lines)}}));
}

ApiReply Api::mat_command(const Call &c) {
    json j;
    ApiReply err;
    if (!body_object(c.req, j, err)) return err;
    auto line = j.find("line");
    if (line == j.end() || !line->is_string()) return error_reply(400, "line must be a text");
    std::string l = line->get<std::string>();
    if (l.size() > MAX_COMMAND) return error_reply(400, "line too long (at most 399 bytes)");
    for (char ch : l)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f)
            return error_reply(400, "line must not hold control characters");
    uint64_t seq = c.mat->last_reply_seq();
    std::string why;
    if (!control_.send_line(c.mat->info().name, l, why)) return error_reply(409, why);
    log_line("%s: command \"%s\"", c.mat->info().name.c_str(), l.c_str());
    return json_reply(202, dump(json{{"seq", seq}}));
}

ApiReply Api::mat_tare(const Call &c) {
    json j;
    ApiReply err;
    if (!body_object(c.req, j, err)) return err;
    auto f = j.find("frames");
    if (f == j.end() || !f->is_number_unsigned() || f->get<uint64_t>() > 10000)
        return error_reply(400, "frames must be a number from 0 to 10000");
    c.mat->start_tare(f->get<size_t>());
    return json_reply(200, dump(mat_json(*c.mat, mono_us())));
}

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
    switch (r.error) {
        case RecordingError::NONE:
            return json_reply(200, dump(recording_json(r.info)));
        case RecordingError::ALREADY_RECORDING:
            return error_reply(409, "already recording");
        case RecordingError::NOT_STREAMING:
            return error_reply(409, "the mat is not streaming");
        case RecordingError::NOT_RECORDING:
            return error_reply(409, "not recording");
        case RecordingError::CANNOT_WRITE:
            return error_reply(507, r.text);
    }
    return error_reply(500, "recording failed");
}

ApiReply Api::recordings(const Call &) {
    json list = json::array();
    if (rec_)
        for (const RecordingInfo &i : rec_->list())
            list.push_back(recording_json(i));
    return json_reply(200, dump(json{{"recordings", std::move(list)}}));
}

ApiReply Api::recording(const Call &c) {
    RecordingInfo info;
    const RecordingSummary *s = rec_ ? rec_->find(c.args[0], info) : nullptr;
    if (!s) return error_reply(404, "no such recording");
    json j = recording_json(info);
    j.update(s->json());
    return json_reply(200, dump(j));
}

ApiReply Api::recording_frames(const Call &c) {
    if (!rec_ || rec_->file(c.args[0]).empty()) return error_reply(404, "no such recording");
    auto number = [&](const char *key, uint64_t dflt, uint64_t &v) {
        std::string s = query_param(c.query, key);
        if (s.empty()) return v = dflt, true;
        return parse_u64(s, v);
    };
    uint64_t from = 0, count = 0;
    if (!number("from", 0, from) || !number("count", 100, count) || count > 500)
        return error_reply(400, "from and count must be numbers, count at most 500");
    FrameSlice slice;
    if (!rec_->frames(c.args[0], from, count, slice)) return error_reply(404, "no such recording");
    return json_reply(200, dump(frames_json(slice)));
}

ApiReply Api::recording_file(const Call &c) {
    std::string path = rec_ ? rec_->file(c.args[0]) : "";
    if (path.empty()) return error_reply(404, "no such recording");
    ApiReply r;
    r.file = path;
    r.content_type = "text/csv; charset=utf-8";
    r.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + c.args[0] + ".csv\"");
    return r;
}

ApiReply Api::static_file(const std::string &path) {
    if (cfg_.web_dir.empty()) return error_reply(404, "no web view (no --web-dir)");
    std::string rel = path == "/" ? "index.html" : path.substr(1);
    if (!rel.empty() && rel.back() == '/') rel += "index.html";
    if (!safe_relative_path(rel)) return error_reply(404, "no such file");
    std::string full = cfg_.web_dir + "/" + rel;
    struct stat st {};
    if (stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return error_reply(404, "no such file");
    ApiReply r;
    r.file = full;
    r.content_type = content_type_of(rel);
    return r;
}

}  // namespace matd
