#include "api.h"

#include <sys/stat.h>

#include <charconv>

#include "json_view.h"
#include "log.h"
#include "recorder.h"
#include "supervisor.h"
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

ApiReply Api::handle(const ApiRequest &req) {
    std::string path = req.target, query;
    size_t q = path.find('?');
    if (q != std::string::npos) {
        query = path.substr(q + 1);
        path.resize(q);
    }
    if (path.rfind("/api/", 0) == 0 || path == "/api") return api(req, path, query);
    if (req.method != "GET" && req.method != "HEAD") return error_reply(405, "method not allowed");
    return static_file(path);
}

ApiReply Api::api(const ApiRequest &req, const std::string &path, const std::string &query) {
    bool get = req.method == "GET";
    if (path == "/api/info" && get) {
        json j{{"version", cfg_.version},
               {"token_required", token_required()},
               {"record_mode", cfg_.record_mode},
               {"colormaps", {"viridis", "inferno", "clinical"}}};
        return json_reply(200, dump(j));
    }
    if (path == "/api/login" && req.method == "POST") {
        json j;
        ApiReply err;
        if (!body_object(req, j, err)) return err;
        auto t = j.find("token");
        if (t == j.end() || !t->is_string() || !token_equal(t->get<std::string>(), cfg_.token) ||
            cfg_.token.empty())
            return error_reply(401, "wrong token");
        ApiReply r = json_reply(200, dump(json{{"ok", true}}));
        r.headers.emplace_back("Set-Cookie",
                               "matd_token=" + cfg_.token + "; Path=/; HttpOnly; SameSite=Strict");
        return r;
    }
    if (!authorised(req)) return error_reply(401, "a token is required");
    if (path == "/api/colormaps" && get) {
        static const std::string maps = dump(colormaps_json());
        return json_reply(200, maps);
    }
    if (path == "/api/mats" && get) {
        json list = json::array();
        uint64_t now = mono_us();
        for (const auto &[name, m] : board_.mats())
            list.push_back(mat_json(*m, now));
        return json_reply(200, dump(json{{"mats", std::move(list)}}));
    }
    if (path == "/api/stream" && get) {
        ApiReply r;
        r.stream = ApiReply::Stream::MATS;
        return r;
    }
    constexpr std::string_view MATS = "/api/mats/";
    if (path.rfind(MATS, 0) == 0) {
        std::string rest = path.substr(MATS.size());
        size_t slash = rest.find('/');
        std::string name = rest.substr(0, slash);
        std::string sub = slash == std::string::npos ? "" : rest.substr(slash + 1);
        Mat *m = board_.find(name);
        if (!m) return error_reply(404, "no such mat");
        return mat_api(req, *m, sub, query);
    }
    constexpr std::string_view RECS = "/api/recordings";
    if (path.rfind(RECS, 0) == 0) return recordings_api(req, path.substr(RECS.size()), query);
    return error_reply(404, "no such endpoint");
}

ApiReply Api::mat_api(const ApiRequest &req, Mat &m, const std::string &sub,
                      const std::string &query) {
    bool get = req.method == "GET", post = req.method == "POST";
    if (sub.empty() && get) return json_reply(200, dump(mat_json(m, mono_us())));
    if (sub == "image" && get) {
        auto img = m.latest();
        if (!img) return error_reply(404, "no image yet");
        return json_reply(200, *img->json);
    }
    if (sub == "stream" && get) {
        ApiReply r;
        r.stream = ApiReply::Stream::MAT;
        r.mat = m.info().name;
        r.replay = parse_u64(req.last_event_id, r.after_seq) ||
                   parse_u64(query_param(query, "after"), r.after_seq);
        return r;
    }
    if (sub == "replies" && get) {
        uint64_t after = 0;
        std::string a = query_param(query, "after");
        if (!a.empty() && !parse_u64(a, after)) return error_reply(400, "after must be a number");
        json lines = json::array();
        for (const auto &r : m.replies_after(after))
            lines.push_back(json{{"seq", r.seq}, {"text", r.text}});
        return json_reply(200, dump(json{{"lines", std::move(lines)}}));
    }
    json j;
    ApiReply err;
    if (sub == "command" && post) {
        if (!body_object(req, j, err)) return err;
        auto line = j.find("line");
        if (line == j.end() || !line->is_string()) return error_reply(400, "line must be a text");
        std::string l = line->get<std::string>();
        if (l.size() > MAX_COMMAND) return error_reply(400, "line too long (at most 399 bytes)");
        for (char c : l)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                return error_reply(400, "line must not hold control characters");
        uint64_t seq = m.last_reply_seq();
        std::string why;
        if (!sup_.send_line(m.info().name, l, why)) return error_reply(409, why);
        log_line("%s: command \"%s\"", m.info().name.c_str(), l.c_str());
        return json_reply(202, dump(json{{"seq", seq}}));
    }
    if (sub == "tare" && post) {
        if (!body_object(req, j, err)) return err;
        auto f = j.find("frames");
        if (f == j.end() || !f->is_number_unsigned() || f->get<uint64_t>() > 10000)
            return error_reply(400, "frames must be a number from 0 to 10000");
        m.start_tare(f->get<size_t>());
        return json_reply(200, dump(mat_json(m, mono_us())));
    }
    if (sub == "recording" && post) {
        if (!rec_) return error_reply(409, "recording is off (no --record-dir)");
        if (!body_object(req, j, err)) return err;
        return rec_->request(m, j);
    }
    static const std::string KNOWN[] = {"",        "image", "stream",   "replies",
                                        "command", "tare",  "recording"};
    for (const auto &k : KNOWN)
        if (sub == k) return error_reply(405, "method not allowed");
    return error_reply(404, "no such endpoint");
}

ApiReply Api::recordings_api(const ApiRequest &req, const std::string &sub,
                             const std::string &query) {
    if (req.method != "GET") return error_reply(405, "method not allowed");
    if (!rec_) {
        if (sub.empty()) return json_reply(200, dump(json{{"recordings", json::array()}}));
        return error_reply(404, "no such recording");
    }
    return rec_->get(sub, query);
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
