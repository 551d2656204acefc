// The HTTP API's requests and replies, apart from the wire: the server hands each parsed
// request here and writes the reply (a JSON body, a file, or the start of an event stream).
// Requests find their handler in one route table (method and path pattern); a path the table
// knows asked with another method gets 405 and the methods it takes, any other path 404.
#ifndef MATD_API_H
#define MATD_API_H

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "access.h"

#include "api_reply.h"
#include "board.h"
#include "mat_control.h"
#include "options.h"
#include "recordings.h"

namespace matd {

class FittingApi;
class RiderData;
class RecordingAnalyses;
class RideFacts;
struct AnalysedRecording;
enum class CompareBasis;

struct ApiConfig {
    std::string token;    // the control token; empty (and no viewer token): no token
    std::string web_dir;  // empty: no static files
    RecordMode record_mode = RecordMode::ON_REQUEST;
    std::string version;
    std::string viewer_token;     // empty: none
    bool tls = false;             // the listener speaks TLS: the cookie is Secure
    std::string tls_fingerprint;  // the certificate's SHA-256, shown to loopback clients
    bool remote_mats = false;     // a fleet view: the mats are other boards' (no tare here)
};

class Api {
  public:
    // rec: null without --record-dir.
    Api(Board &board, MatControl &control, Recordings *rec, ApiConfig cfg)
        : board_(board),
          control_(control),
          rec_(rec),
          cfg_(std::move(cfg)),
          tokens_{cfg_.token, cfg_.viewer_token} {}

    ApiReply handle(const ApiRequest &req);
    // The business the printed report names (empty: none) and its logo's PNG bytes (empty:
    // none; GET /api/logo serves them).
    void set_business(std::string name, std::string logo_png) {
        business_name_ = std::move(name);
        logo_png_ = std::move(logo_png);
    }
    bool token_required() const { return tokens_.required(); }
    // Where the audit lines go (default: the log), the monotonic clock and the random bytes of
    // session keys (default: the system's); tests hand in their own.
    void set_audit(std::function<void(const std::string &)> fn) { audit_ = std::move(fn); }
    void set_clock(std::function<int64_t()> fn) { clock_ = std::move(fn); }
    void set_random(std::function<bool(unsigned char *, size_t)> fn) { random_ = std::move(fn); }
    // The fitting records' routes answer 503 until this is set.
    void set_fittings(FittingApi *f) { fittings_ = f; }
    // A rider's export and erasure answer 503 until this is set.
    void set_rider_data(RiderData *r) { rider_data_ = r; }
    // What /api/info shows as "mqtt": the broker link (unset: no such field).
    void set_broker_link(std::function<nlohmann::json()> f) { broker_link_ = std::move(f); }
    // Where the analysis finds a recording's segments and its fitting's weights (null: none).
    void set_ride_facts(RideFacts *f) { facts_ = f; }
    // GET /api/boards: a fleet view's boards (unset: 404).
    void set_boards(std::function<nlohmann::json()> f) { boards_ = std::move(f); }

  private:
    // One matched request: the path's variable parts in order ({name}, {id}), its mat.
    struct Call {
        const ApiRequest &req;
        std::string query;
        std::vector<std::string> args;
        Mat *mat = nullptr;
        Right right = Right::NONE;  // what the request's token or session grants
    };
    using Handler = ApiReply (Api::*)(const Call &);
    // The right a route needs: none (OPEN), a viewer's or the control token's.
    enum Need { OPEN, VIEW, CONTROL };
    struct Route {
        const char *method, *pattern;  // "/api/mats/{}/image": {} is one path segment
        Handler handler;
        Need need;
        bool for_mat;  // the first {} names a mat that must exist
    };
    static const Route ROUTES[];

    ApiReply info(const Call &c);
    ApiReply login(const Call &c);
    ApiReply logout(const Call &c);
    ApiReply colormaps(const Call &c);
    ApiReply mats(const Call &c);
    ApiReply mats_stream(const Call &c);
    ApiReply mat(const Call &c);
    ApiReply mat_image(const Call &c);
    ApiReply mat_stream(const Call &c);
    ApiReply mat_replies(const Call &c);
    ApiReply mat_command(const Call &c);
    ApiReply mat_probe(const Call &c);
    ApiReply mat_tare(const Call &c);
    ApiReply mat_recording(const Call &c);
    ApiReply recordings(const Call &c);
    ApiReply recording(const Call &c);
    ApiReply recording_frames(const Call &c);
    ApiReply recording_file(const Call &c);
    ApiReply recording_delete(const Call &c);
    ApiReply mat_segment(const Call &c);
    ApiReply compare(const Call &c);
    ApiReply recording_analysis(const Call &c);
    // The comparison with each side's segment (a_segment, b_segment), regions and load check.
    ApiReply compare_analysed(const Call &c, const RecordingInfo &ia, const RecordingSummary &sa,
                              const RecordingInfo &ib, const RecordingSummary &sb,
                              CompareBasis basis);
    // The analysis of one recording for a request (api_analysis.cpp): the time range from the
    // query's segment (or from_s and to_s, when with_range), its grid and area_above. An error
    // reply when the query or the recording is wrong.
    std::optional<ApiReply> analyse(const std::string &id, const std::string &query,
                                    const char *segment_key, bool with_range,
                                    AnalysedRecording &out);
    ApiReply logo(const Call &c);
    ApiReply boards(const Call &c);
    ApiReply fittings(const Call &c);
    ApiReply rider_export(const Call &c);
    ApiReply rider_erase(const Call &c);
    ApiReply static_file(const std::string &path);
    // The request's right; a wrong Bearer token counts against the peer, and while the peer
    // must wait the reply to give is set instead.
    Right right_of(const ApiRequest &req, std::optional<ApiReply> &refused);
    std::optional<ApiReply> throttled(const ApiRequest &req);
    void wrong_token(const ApiRequest &req, const char *where);
    // One audit line: the time, the right used, the peer and what was done.
    void audit(const Call &c, const std::string &what);
    void audit_fitting(const Call &c, const ApiReply &r);
    int64_t now_us() const;

    Board &board_;
    MatControl &control_;
    Recordings *rec_;
    ApiConfig cfg_;
    std::string business_name_, logo_png_;
    FittingApi *fittings_ = nullptr;
    RiderData *rider_data_ = nullptr;
    std::function<nlohmann::json()> broker_link_, boards_;
    Tokens tokens_;
    Sessions sessions_;
    LoginThrottle throttle_;
    std::function<void(const std::string &)> audit_;
    std::function<int64_t()> clock_;
    std::function<bool(unsigned char *, size_t)> random_;
    RideFacts *facts_ = nullptr;
    std::shared_ptr<RecordingAnalyses> analyses_;
};

}  // namespace matd

#endif
