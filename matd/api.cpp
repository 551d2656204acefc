/*
 * Turns one HTTP request into one reply. handle() cuts off the query, sends paths outside /api to
 * the static files, looks for a route by path and method, settles the caller's right and only then
 * runs the handler. The right comes from a bearer token, which is subject to the throttle, or from
 * the session cookie that login sets. Handlers check their input before they act, and those below
 * that change a mat or a record write an audit entry once the change is accepted. Stream and file
 * replies carry no content, only a note of what is to be sent.
 */
#include "api.h"

#include <sys/random.h>
#include <sys/stat.h>

#include <cerrno>

#include "api_request.h"
#include "fitting_api.h"
#include "iso_time.h"
#include "json_view.h"
#include "log.h"
#include "rider_data.h"
#include "text_escape.h"
#include "token.h"

namespace matd {

namespace {

constexpr size_t MAX_COMMAND = 399;  // padstream's console takes lines in pieces of this size
constexpr const char *SESSION_COOKIE = "matd_token";

// getrandom may deliver fewer bytes than asked for or be interrupted by a signal, so the loop goes
// on until the buffer is full. On false the buffer may be partly filled and must not be used.
bool system_random(unsigned char *buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = getrandom(buf + got, n - got, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

const char *peer_text(const ApiRequest &req) {
    return req.peer.empty() ? "?" : req.peer.c_str();
}

// The first character is skipped unseen, so the path must begin with a slash. Empty parts are
// kept: "/api/mats/" gives "api", "mats" and "", three parts, and therefore does not match the
// two-part pattern "/api/mats".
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
            // A placeholder needs some text, so "/api/mats/" does not reach the handler for a
            // single mat with an empty name.
            if (parts[i].empty()) return false;
            // A fleet view's mat is BOARD/MAT: its slash comes encoded as %2F.
            std::string arg = parts[i];
            // Decoding happens after the split, so the slash becomes part of the argument and
            // opens no new path part: "a%2Fb" arrives as "a/b". Other percent escapes stay as they
            // are.
            for (size_t k; (k = arg.find("%2F")) != std::string::npos ||
                           (k = arg.find("%2f")) != std::string::npos;)
                arg.replace(k, 3, "/");
            args.push_back(arg);
        } else if (want[i] != parts[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

// A bearer token decides alone: after a wrong one the cookie is not consulted. When refused is set
// on return, the caller must send that reply instead of acting on the right.
Right Api::right_of(const ApiRequest &req, std::optional<ApiReply> &refused) {
    if (!tokens_.required()) return Right::CONTROL;
    std::string_view t = bearer_token(req.authorization);
    if (!t.empty()) {
        // Asked before the token is compared, so a peer that has to wait gets 429 even with the
        // right token, and its tries during the pause are not counted.
        if ((refused = throttled(req))) return Right::NONE;
        Right r = tokens_.of(t);
        if (r == Right::NONE)
            wrong_token(req, "Bearer");
        else
            throttle_.succeeded(req.peer);
        return r;
    }
    // A session key is 128 random bits: a stale one (after a restart) is no guess, not counted.
    std::string_view key = cookie_value(req.cookie, SESSION_COOKIE);
    return key.empty() ? Right::NONE : sessions_.find(key, now_us());
}

std::optional<ApiReply> Api::throttled(const ApiRequest &req) {
    int64_t wait = throttle_.wait_us(req.peer, now_us());
    if (wait == 0) return std::nullopt;
    // Rounded up to whole seconds, so that a client that keeps to Retry-After does not come back
    // too early: 1 us left gives 1 s, 1500000 us give 2 s.
    std::string s = std::to_string((wait + 999999) / 1000000);
    ApiReply r =
        error_reply(429, "too many wrong tokens from this address: try again in " + s + " s");
    r.headers.emplace_back("Retry-After", s);
    r.log = "throttled: next try in " + s + " s";
    return r;
}

void Api::wrong_token(const ApiRequest &req, const char *where) {
    unsigned n = throttle_.failed(req.peer, now_us());
    // The addition appears from the 5th failure on, the same count at which wait_us starts to
    // return a pause.
    log_line("%s: wrong token (%s), %u in a row from this address%s", peer_text(req), where, n,
             n >= LoginThrottle::FREE_TRIES ? ": further tries wait" : "");
}

// Sessions and the throttle both take their time from here, which keeps their stored times
// comparable. A clock_ that is set replaces mono_us; the time stamps of audit entries come from
// wall_us instead.
int64_t Api::now_us() const {
    return clock_ ? clock_() : static_cast<int64_t>(mono_us());
}

// The text can carry words from the request, such as a command line or the names of JSON fields,
// hence the escaping before it joins the entry.
void Api::audit(const Call &c, const std::string &what) {
    std::string line =
        iso_utc(wall_us()) + " " + right_name(c.right) + " " + peer_text(c.req) + ": " +
        mat::escaped(what, {mat::EscapePolicy::Keep::PRINTABLE_UTF8, mat::EscapePolicy::Mark::HEX});
    // A set audit_ receives the entry instead of the log, not in addition to it.
    if (audit_)
        audit_(line);
    else
        log_line("audit: %s", line.c_str());
}

// Rows are tried from the top, and the first whose pattern and method both fit is used. The last
// field makes handle() look up args[0] as a mat before the handler runs, so a handler that uses
// c.mat needs it set to true. Rows that fit the path but not the method supply the Allow header.
const Api::Route Api::ROUTES[] = {
    {"GET", "/api/info", &Api::info, OPEN, false},
    {"POST", "/api/login", &Api::login, OPEN, false},
    {"POST", "/api/logout", &Api::logout, OPEN, false},
    {"GET", "/api/logo", &Api::logo, OPEN, false},
    {"GET", "/api/colormaps", &Api::colormaps, VIEW, false},
    {"GET", "/api/mats", &Api::mats, VIEW, false},
    {"GET", "/api/boards", &Api::boards, VIEW, false},
    {"GET", "/api/stream", &Api::mats_stream, VIEW, false},
    {"GET", "/api/mats/{}", &Api::mat, VIEW, true},
    {"GET", "/api/mats/{}/image", &Api::mat_image, VIEW, true},
    {"GET", "/api/mats/{}/stream", &Api::mat_stream, VIEW, true},
    {"GET", "/api/mats/{}/replies", &Api::mat_replies, VIEW, true},
    {"POST", "/api/mats/{}/command", &Api::mat_command, CONTROL, true},
    {"POST", "/api/mats/{}/probe", &Api::mat_probe, CONTROL, true},
    {"POST", "/api/mats/{}/tare", &Api::mat_tare, CONTROL, true},
    {"POST", "/api/mats/{}/recording", &Api::mat_recording, CONTROL, true},
    {"GET", "/api/recordings", &Api::recordings, VIEW, false},
    {"GET", "/api/recordings/{}", &Api::recording, VIEW, false},
    {"GET", "/api/recordings/{}/frames", &Api::recording_frames, VIEW, false},
    {"GET", "/api/recordings/{}/file", &Api::recording_file, VIEW, false},
    {"GET", "/api/compare", &Api::compare, VIEW, false},
    // The analysis of a recording or a segment (api_analysis.cpp).
    {"GET", "/api/recordings/{}/analysis", &Api::recording_analysis, VIEW, false},
    // The fitting records (fitting_api.cpp).
    {"GET", "/api/riders", &Api::fittings, VIEW, false},
    {"POST", "/api/riders", &Api::fittings, CONTROL, false},
    {"GET", "/api/riders/{}", &Api::fittings, VIEW, false},
    {"PATCH", "/api/riders/{}", &Api::fittings, CONTROL, false},
    {"DELETE", "/api/riders/{}", &Api::fittings, CONTROL, false},
    // Everything about one rider: out as one document, or erased (rider_data.cpp).
    {"GET", "/api/riders/{}/export", &Api::rider_export, CONTROL, false},
    {"POST", "/api/riders/{}/erase", &Api::rider_erase, CONTROL, false},
    {"GET", "/api/horses", &Api::fittings, VIEW, false},
    {"POST", "/api/horses", &Api::fittings, CONTROL, false},
    {"GET", "/api/horses/{}", &Api::fittings, VIEW, false},
    {"PATCH", "/api/horses/{}", &Api::fittings, CONTROL, false},
    {"DELETE", "/api/horses/{}", &Api::fittings, CONTROL, false},
    {"GET", "/api/saddles", &Api::fittings, VIEW, false},
    {"POST", "/api/saddles", &Api::fittings, CONTROL, false},
    {"GET", "/api/saddles/{}", &Api::fittings, VIEW, false},
    {"PATCH", "/api/saddles/{}", &Api::fittings, CONTROL, false},
    {"DELETE", "/api/saddles/{}", &Api::fittings, CONTROL, false},
    {"GET", "/api/fitters", &Api::fittings, VIEW, false},
    {"POST", "/api/fitters", &Api::fittings, CONTROL, false},
    {"GET", "/api/fitters/{}", &Api::fittings, VIEW, false},
    {"PATCH", "/api/fitters/{}", &Api::fittings, CONTROL, false},
    {"DELETE", "/api/fitters/{}", &Api::fittings, CONTROL, false},
    {"GET", "/api/fittings", &Api::fittings, VIEW, false},
    {"POST", "/api/fittings", &Api::fittings, CONTROL, false},
    {"GET", "/api/fittings/{}", &Api::fittings, VIEW, false},
    {"PATCH", "/api/fittings/{}", &Api::fittings, CONTROL, false},
    {"DELETE", "/api/fittings/{}", &Api::fittings, CONTROL, false},
    {"GET", "/api/fittings/{}/recordings", &Api::fittings, VIEW, false},
    {"POST", "/api/fittings/{}/recordings", &Api::fittings, CONTROL, false},
    {"DELETE", "/api/fittings/{}/recordings/{}", &Api::fittings, CONTROL, false},
    {"GET", "/api/recordings/{}/fitting", &Api::fittings, VIEW, false},
    // Segments, the tap during a ride, deleting a recording, a fitting's archive.
    {"GET", "/api/recordings/{}/segments", &Api::fittings, VIEW, false},
    {"POST", "/api/recordings/{}/segments", &Api::fittings, CONTROL, false},
    {"PATCH", "/api/recordings/{}/segments/{}", &Api::fittings, CONTROL, false},
    {"DELETE", "/api/recordings/{}/segments/{}", &Api::fittings, CONTROL, false},
    {"POST", "/api/mats/{}/segment", &Api::mat_segment, CONTROL, true},
    {"DELETE", "/api/recordings/{}", &Api::recording_delete, CONTROL, false},
    {"GET", "/api/fittings/{}/export", &Api::fittings, VIEW, false},
};

ApiReply Api::handle(const ApiRequest &req) {
    std::string path = req.target, query;
    size_t q = path.find('?');
    if (q != std::string::npos) {
        query = path.substr(q + 1);
        path.resize(q);
    }
    // This branch returns before any right is worked out, so the web view's files load without a
    // token.
    if (path.rfind("/api/", 0) != 0 && path != "/api") {
        if (req.method == "GET" || req.method == "HEAD") return static_file(path);
        ApiReply r = error_reply(405, "method not allowed");
        r.headers.emplace_back("Allow", "GET, HEAD");
        return r;
    }
    std::vector<std::string> parts = split_path(path), args;
    const Route *found = nullptr;
    std::string allow;
    // Stays true only while each row that fits the path is OPEN. It matters when no method fits,
    // to decide whether a caller without a right may learn that the path exists.
    bool open = true;
    for (const Route &r : ROUTES) {
        if (!match(r.pattern, parts, args)) continue;
        open = open && r.need == OPEN;
        if (req.method == r.method) {
            found = &r;
            // Stopping here also keeps args intact: another call of match() would clear the parts
            // found for this route.
            break;
        }
        allow += (allow.empty() ? "" : ", ") + std::string(r.method);
    }
    // The right is settled even for OPEN routes, since info reports it. A throttled bearer token
    // is therefore refused there too.
    std::optional<ApiReply> refused;
    Right right = right_of(req, refused);
    if (refused) return *refused;
    // Without a token nothing is told, not even whether a path exists.
    Need need = found ? found->need : open && !allow.empty() ? OPEN : VIEW;
    // An unknown path counts as VIEW, so without a right it gives 401 and only with one 404.
    // DELETE on /api/info gets as far as 405 without a token, because that path is OPEN.
    if (need != OPEN && right == Right::NONE) return error_reply(401, "a token is required");
    if (need == CONTROL && right != Right::CONTROL)
        return error_reply(403, "this needs the control token: the viewer token only looks");
    if (!found && allow.empty()) return error_reply(404, "no such endpoint");
    // The path exists, but for other methods: PUT on /api/riders is answered with "Allow: GET,
    // POST".
    if (!found) {
        ApiReply r = error_reply(405, "method not allowed");
        r.headers.emplace_back("Allow", allow);
        return r;
    }
    Call c{req, query, args, nullptr, right};
    if (found->for_mat) {
        // The rows marked for_mat each have a {}, so args[0] exists. The lookup comes after the
        // check of the right, so a caller without one cannot find out which mats there are.
        c.mat = board_.find(args[0]);
        if (!c.mat) return error_reply(404, "no such mat");
    }
    return (this->*found->handler)(c);
}

// Answers callers without a right too, and tells them which right their request carries and
// whether a token is needed. An unset business name or logo appears as null, so the keys are
// present either way.
ApiReply Api::info(const Call &c) {
    json j{{"version", cfg_.version},
           {"token_required", token_required()},
           {"right", right_name(c.right)},
           {"record_mode", record_mode_name(cfg_.record_mode)},
           {"colormaps", {"viridis", "inferno", "clinical"}},
           {"business",
            {{"name", business_name_.empty() ? json(nullptr) : json(business_name_)},
             {"logo", logo_png_.empty() ? json(nullptr) : json("/api/logo")}}}};
    // The key is left out altogether when no broker link is set.
    if (broker_link_) j["mqtt"] = broker_link_();
    // Over loopback only: a fitter checks the certificate once, from the board itself.
    if (cfg_.tls && c.req.peer_loopback && !cfg_.tls_fingerprint.empty())
        j["tls_fingerprint"] = cfg_.tls_fingerprint;
    return json_reply(200, dump(j));
}

ApiReply Api::boards(const Call &) {
    if (!boards_) return error_reply(404, "no fleet view (matd --fleet URL)");
    return json_reply(200, dump(boards_()));
}

ApiReply Api::logo(const Call &) {
    if (logo_png_.empty()) return error_reply(404, "no logo (no --logo)");
    ApiReply r;
    r.body = logo_png_;
    r.content_type = "image/png";
    return r;
}

ApiReply Api::login(const Call &c) {
    // Comes before the body is read, so a waiting peer's token is not even compared.
    if (auto t = throttled(c.req)) return *t;
    json j;
    ApiReply err;
    if (!body_object(c.req, j, err)) return err;
    auto t = j.find("token");
    // A missing token, or one that is not a text, is treated like a wrong one and counts against
    // the peer below.
    Right r = t != j.end() && t->is_string() ? tokens_.of(t->get<std::string>()) : Right::NONE;
    if (r == Right::NONE) {
        // With no tokens configured a sign-in gets 401 as well, but the peer is not charged with a
        // failure.
        if (tokens_.required()) wrong_token(c.req, "sign-in");
        ApiReply e = error_reply(401, "wrong token");
        e.log = "wrong token";
        return e;
    }
    throttle_.succeeded(c.req.peer);
    unsigned char random[Sessions::KEY_BYTES];
    // A random_ that is set replaces the system's source. If the bytes cannot be had, no session
    // is opened, because the key's strength rests on them alone.
    if (!random_ ? !system_random(random, sizeof random) : !random_(random, sizeof random))
        return error_reply(500, "no random bytes for a session key");
    std::string key = sessions_.open(r, now_us(), random);
    log_line("%s: signed in with the %s token", peer_text(c.req), right_name(r));
    ApiReply reply = json_reply(200, dump(json{{"ok", true}, {"right", right_name(r)}}));
    // Max-Age is the session's own lifetime, 12 * 3600 = 43200 s, so browser and server drop it at
    // about the same time. HttpOnly keeps the key from page scripts and SameSite=Strict keeps it
    // off requests from other sites. Secure is added only under TLS, since browsers generally do
    // not send such a cookie over plain HTTP.
    reply.headers.emplace_back("Set-Cookie",
                               std::string(SESSION_COOKIE) + "=" + key +
                                   "; Path=/; Max-Age=" + std::to_string(Sessions::LIFETIME_S) +
                                   "; HttpOnly; SameSite=Strict" + (cfg_.tls ? "; Secure" : ""));
    return reply;
}

// Answers 200 with or without a live session, so signing out twice does no harm.
ApiReply Api::logout(const Call &c) {
    std::string_view key = cookie_value(c.req.cookie, SESSION_COOKIE);
    if (!key.empty()) sessions_.close(key);
    ApiReply reply = json_reply(200, dump(json{{"ok", true}}));
    // Max-Age=0 makes the browser delete the cookie. Name and Path must stay the same as in login,
    // or the browser would keep the old one.
    reply.headers.emplace_back("Set-Cookie", std::string(SESSION_COOKIE) +
                                                 "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict" +
                                                 (cfg_.tls ? "; Secure" : ""));
    return reply;
}

ApiReply Api::colormaps(const Call &) {
    // Built at the first request and kept until the process ends, so later changes to what
    // colormaps_json returns would not show.
    static const std::string maps = dump(colormaps_json());
    return json_reply(200, maps);
}

ApiReply Api::mats(const Call &) {
    return json_reply(200, dump(mats_json(board_, mono_us())));
}

ApiReply Api::mats_stream(const Call &) {
    ApiReply r;
    // Only marks the kind of stream; the events themselves are produced by whoever receives the
    // reply.
    r.stream = ApiReply::Stream::MATS;
    return r;
}

ApiReply Api::mat(const Call &c) {
    return json_reply(200, dump(mat_json(*c.mat, mono_us())));
}

ApiReply Api::mat_image(const Call &c) {
    auto img = c.mat->latest();
    // An image without its JSON is answered like no image at all; the text is sent as stored, not
    // built for each request.
    if (!img || !img->json) return error_reply(404, "no image yet");
    return json_reply(200, *img->json);
}

ApiReply Api::mat_stream(const Call &c) {
    ApiReply r;
    r.stream = ApiReply::Stream::MAT;
    r.mat = c.mat->info().name;
    // The header wins over the query because || stops at the first number that parses. A browser's
    // EventSource sends Last-Event-ID by itself when it reconnects, while its URL still holds the
    // older "after". With neither, replay is false.
    r.replay = mat::parse_number(c.req.last_event_id, r.after_seq) ||
               mat::parse_number(query_param(c.query, "after"), r.after_seq);
    uint64_t replies = 0;
    // Assigned only when the parameter parses; otherwise the reply keeps its default.
    if (mat::parse_number(query_param(c.query, "replies_after"), replies))
        r.replies_after = replies;
    return r;
}

ApiReply Api::mat_replies(const Call &c) {
    uint64_t after = 0;
    std::string a = query_param(c.query, "after");
    // A missing "after" means 0, while a malformed one is refused here; mat_stream passes over it
    // instead.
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
    // A line break inside would make more than one line of the command. The cast matters where
    // char is signed: the bytes of UTF-8 letters would be negative and fall below 0x20. Tabs are
    // refused too.
    for (char ch : l)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f)
            return error_reply(400, "line must not hold control characters");
    // Read before the line is sent, so a reply that arrives at once has a higher number and the
    // client finds it by asking for replies after seq. Read afterwards, the number could already
    // include that reply.
    uint64_t seq = c.mat->last_reply_seq();
    std::string why;
    if (!control_.send_line(c.mat->info().name, l, why)) return error_reply(409, why);
    audit(c, c.mat->info().name + ": command \"" + l + "\"");
    return json_reply(202, dump(json{{"seq", seq}}));
}

ApiReply Api::mat_probe(const Call &c) {
    std::string why;
    if (!control_.probe(c.mat->info().name, why)) return error_reply(409, why);
    audit(c, c.mat->info().name + ": probe asked for");
    return json_reply(202, dump(mat_json(*c.mat, mono_us())));
}

ApiReply Api::mat_tare(const Call &c) {
    json j;
    ApiReply err;
    if (!body_object(c.req, j, err)) return err;
    auto f = j.find("frames");
    // is_number_unsigned turns away -1 and 2.5, so the conversion to uint64_t is exact. The bound
    // equals Tare::MAX_FRAMES, which the Tare class leaves to its caller to keep.
    if (f == j.end() || !f->is_number_unsigned() || f->get<uint64_t>() > 10000)
        return error_reply(400, "frames must be a number from 0 to 10000");
    if (cfg_.remote_mats) return error_reply(409, "a fleet view's mat is tared on its board");
    c.mat->start_tare(f->get<size_t>());
    audit(c, c.mat->info().name + ": tare over " + std::to_string(f->get<size_t>()) + " images");
    return json_reply(200, dump(mat_json(*c.mat, mono_us())));
}

ApiReply Api::fittings(const Call &c) {
    if (!fittings_) return error_reply(503, "the fitting records are off");
    // The path is split afresh because the records need its fixed words as well, "riders" or
    // "segments", while c.args holds only the parts at the placeholders.
    std::string path = c.req.target.substr(0, c.req.target.find('?'));
    std::vector<std::string> parts = split_path(path);
    parts.erase(parts.begin());  // "api"
    ApiReply r = fittings_->handle(c.req.method, parts, c.query, c.req.body);
    // Reads and refused changes leave no audit entry.
    if (c.req.method != "GET" && r.status < 300) audit_fitting(c, r);
    return r;
}

ApiReply Api::rider_export(const Call &c) {
    int64_t id = 0;
    // match() only ensures that the part is not empty, so "abc", "0" and "-3" get this far and are
    // answered as unknown riders.
    if (!mat::parse_number(c.args[0], id) || id <= 0) return error_reply(404, "no such rider");
    if (!rider_data_) return error_reply(503, "the fitting records are off");
    ApiReply r = rider_data_->export_rider(id, iso_utc(wall_us()));
    // Audited although it is a GET, because it hands out everything about one person.
    if (r.status == 200) audit(c, "export rider " + std::to_string(id));
    return r;
}

ApiReply Api::rider_erase(const Call &c) {
    int64_t id = 0;
    if (!mat::parse_number(c.args[0], id) || id <= 0) return error_reply(404, "no such rider");
    if (!rider_data_) return error_reply(503, "the fitting records are off");
    std::string what;
    // The words for the audit entry come back through what, and are used only when the erasure
    // succeeded.
    ApiReply r = rider_data_->erase_rider(id, what);
    if (r.status == 200) audit(c, what);
    return r;
}

// "create riders 7 (name, weight_kg)", "change fittings 3 (notes)", "delete horses 2": the
// fields' names, never their values (riders' data stays out of the log).
void Api::audit_fitting(const Call &c, const ApiReply &r) {
    // The second argument is a length: in "/api/riders/7?x=1" the '?' is at 13, and 13 - 5 = 8
    // characters give "riders/7". Without a query npos - 5 is still longer than the target, so
    // substr takes the rest.
    std::string path = c.req.target.substr(5, c.req.target.find('?') - 5);  // past "/api/"
    std::string what = c.req.method == "POST"     ? "create "
                       : c.req.method == "DELETE" ? "delete "
                                                  : "change ";
    what += path;
    json got = json::parse(r.body, nullptr, false);
    // The path of a POST names only the collection, so the new entry's number is taken from the
    // reply: "riders" with id 7 becomes "riders/7".
    if (c.req.method == "POST" && got.is_object() && got.contains("id") &&
        got["id"].is_number_integer())
        what += "/" + std::to_string(got["id"].get<int64_t>());
    // With exceptions off, a body that does not parse gives a discarded value that is no object.
    // The empty body of a DELETE thus just adds no field names.
    json sent = json::parse(c.req.body, nullptr, false);
    if (sent.is_object() && !sent.empty()) {
        // Names are cut to 64 bytes each, because the client chooses them and they could otherwise
        // swell the entry.
        std::string fields;
        for (const auto &[k, v] : sent.items())
            fields += (fields.empty() ? "" : ", ") + k.substr(0, 64);
        what += " (" + fields + ")";
    }
    audit(c, what);
}

ApiReply Api::static_file(const std::string &path) {
    if (cfg_.web_dir.empty()) return error_reply(404, "no web view (no --web-dir)");
    std::string rel = path == "/" ? "index.html" : path.substr(1);
    // "/help/" becomes "help/index.html". "/help" stays as it is and gives 404 if it is a
    // directory, since only regular files are served.
    if (!rel.empty() && rel.back() == '/') rel += "index.html";
    // Checked once the name is complete and before it is joined to web_dir, so that a refused name
    // never reaches stat.
    if (!safe_relative_path(rel)) return error_reply(404, "no such file");
    std::string full = cfg_.web_dir + "/" + rel;
    struct stat st {};
    if (stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return error_reply(404, "no such file");
    ApiReply r;
    // Only the path is handed on; the content is not read here, so the file can still change or
    // vanish before it is sent.
    r.file = full;
    r.content_type = content_type_of(rel);
    return r;
}

}  // namespace matd
