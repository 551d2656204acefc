#include "api.h"

#include <sys/stat.h>

#include "api_request.h"
#include "fitting_api.h"
#include "json_view.h"
#include "log.h"
#include "token.h"

namespace matd {

namespace {

constexpr size_t MAX_COMMAND = 399;  // padstream's console takes lines in pieces of this size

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

}  // namespace

bool Api::authorised(const ApiRequest &req) const {
    if (cfg_.token.empty()) return true;
    std::string_view t = bearer_token(req.authorization);
    if (t.empty()) t = cookie_value(req.cookie, "matd_token");
    return !t.empty() && token_equal(t, cfg_.token);
}

const Api::Route Api::ROUTES[] = {
    {"GET", "/api/info", &Api::info, true, false},
    {"POST", "/api/login", &Api::login, true, false},
    {"GET", "/api/logo", &Api::logo, true, false},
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
    {"GET", "/api/compare", &Api::compare, false, false},
    // The fitting records (fitting_api.cpp).
    {"GET", "/api/riders", &Api::fittings, false, false},
    {"POST", "/api/riders", &Api::fittings, false, false},
    {"GET", "/api/riders/{}", &Api::fittings, false, false},
    {"PATCH", "/api/riders/{}", &Api::fittings, false, false},
    {"DELETE", "/api/riders/{}", &Api::fittings, false, false},
    {"GET", "/api/horses", &Api::fittings, false, false},
    {"POST", "/api/horses", &Api::fittings, false, false},
    {"GET", "/api/horses/{}", &Api::fittings, false, false},
    {"PATCH", "/api/horses/{}", &Api::fittings, false, false},
    {"DELETE", "/api/horses/{}", &Api::fittings, false, false},
    {"GET", "/api/saddles", &Api::fittings, false, false},
    {"POST", "/api/saddles", &Api::fittings, false, false},
    {"GET", "/api/saddles/{}", &Api::fittings, false, false},
    {"PATCH", "/api/saddles/{}", &Api::fittings, false, false},
    {"DELETE", "/api/saddles/{}", &Api::fittings, false, false},
    {"GET", "/api/fitters", &Api::fittings, false, false},
    {"POST", "/api/fitters", &Api::fittings, false, false},
    {"GET", "/api/fitters/{}", &Api::fittings, false, false},
    {"PATCH", "/api/fitters/{}", &Api::fittings, false, false},
    {"DELETE", "/api/fitters/{}", &Api::fittings, false, false},
    {"GET", "/api/fittings", &Api::fittings, false, false},
    {"POST", "/api/fittings", &Api::fittings, false, false},
    {"GET", "/api/fittings/{}", &Api::fittings, false, false},
    {"PATCH", "/api/fittings/{}", &Api::fittings, false, false},
    {"DELETE", "/api/fittings/{}", &Api::fittings, false, false},
    {"GET", "/api/fittings/{}/recordings", &Api::fittings, false, false},
    {"POST", "/api/fittings/{}/recordings", &Api::fittings, false, false},
    {"DELETE", "/api/fittings/{}/recordings/{}", &Api::fittings, false, false},
    {"GET", "/api/recordings/{}/fitting", &Api::fittings, false, false},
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
           {"colormaps", {"viridis", "inferno", "clinical"}},
           {"business",
            {{"name", business_name_.empty() ? json(nullptr) : json(business_name_)},
             {"logo", logo_png_.empty() ? json(nullptr) : json("/api/logo")}}}};
    if (broker_link_) j["mqtt"] = broker_link_();
    return json_reply(200, dump(j));
}

ApiReply Api::logo(const Call &) {
    if (logo_png_.empty()) return error_reply(404, "no logo (no --logo)");
    ApiReply r;
    r.body = logo_png_;
    r.content_type = "image/png";
    return r;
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
    r.replay = mat::parse_number(c.req.last_event_id, r.after_seq) ||
               mat::parse_number(query_param(c.query, "after"), r.after_seq);
    uint64_t replies = 0;
    if (mat::parse_number(query_param(c.query, "replies_after"), replies))
        r.replies_after = replies;
    return r;
}

ApiReply Api::mat_replies(const Call &c) {
    uint64_t after = 0;
    std::string a = query_param(c.query, "after");
    if (!a.empty() && !mat::parse_number(a, after))
        return error_reply(400, "after must be a number");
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

ApiReply Api::fittings(const Call &c) {
    if (!fittings_) return error_reply(503, "the fitting records are off");
    std::string path = c.req.target.substr(0, c.req.target.find('?'));
    std::vector<std::string> parts = split_path(path);
    parts.erase(parts.begin());  // "api"
    return fittings_->handle(c.req.method, parts, c.query, c.req.body);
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
