/*
 * Takes handlers' input apart (JSON bodies, query values, paths) and builds their JSON replies.
 * body_object comes before text_field: when it gives false, err is the finished answer and the
 * handler just returns it. The functions share no state.
 */
#include "api_request.h"

#include "json_view.h"
#include "parse_number.h"

namespace matd {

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
    // The ending is matched case-sensitively against the whole tail of the path, so "app.js.map"
    // is application/json and "a.mjs" does not match ".js".
    for (const auto &[ext, type] : TYPES) {
        std::string e(ext);
        if (path.size() >= e.size() && path.compare(path.size() - e.size(), e.size(), e) == 0)
            return type;
    }
    return "application/octet-stream";
}

bool body_object(const ApiRequest &req, json &j, ApiReply &err) {
    // The false turns exceptions off: malformed text comes back as a discarded value, tested next.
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
    // i may equal the size, which gives one last empty piece; i then becomes size + 1 and the loop
    // ends.
    while (i <= query.size()) {
        size_t amp = query.find('&', i);
        if (amp == std::string::npos) amp = query.size();
        std::string pair = query.substr(i, amp - i);
        size_t eq = pair.find('=');
        // The key is compared undecoded and the first match wins; a bare "after" without '=' is
        // passed over.
        if (pair.substr(0, eq) == key && eq != std::string::npos) {
            std::string v, raw = pair.substr(eq + 1);
            for (size_t k = 0; k < raw.size(); ++k) {
                // "%41" gives 4 * 16 + 1 = 65, 'A'. A '%' without two hex digits after it stays as
                // it is.
                int hi = k + 2 < raw.size() && raw[k] == '%' ? mat::hex_digit(raw[k + 1]) : -1;
                int lo = hi >= 0 ? mat::hex_digit(raw[k + 2]) : -1;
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
        // An empty part also refuses "/a", "a//b" and "a/".
        if (part.empty() || part[0] == '.') return false;
        for (char c : part)
            if (static_cast<unsigned char>(c) < 0x20 || c == '\\') return false;
        i = slash + 1;
    }
    return true;
}

}  // namespace matd
