// The HTTP API's requests and replies, apart from the wire: the server hands each parsed
// request here and writes the reply (a JSON body, a file, or the start of an event stream).
#ifndef MATD_API_H
#define MATD_API_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "board.h"

namespace matd {

class Supervisor;
class Recorder;

struct ApiRequest {
    std::string method, target, body;
    std::string authorization, cookie, last_event_id, content_type;
};

struct ApiReply {
    enum class Stream { NONE, MAT, MATS };
    unsigned status = 200;
    std::string content_type = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string file;  // send this file instead of body (static files, downloads)
    Stream stream = Stream::NONE;
    std::string mat;         // the mat of a MAT stream
    uint64_t after_seq = 0;  // replay images with seq above this (Last-Event-ID)
    bool replay = false;
    std::string log;  // a line for the log (bad input)
};

struct ApiConfig {
    std::string token;    // empty: no token
    std::string web_dir;  // empty: no static files
    std::string record_mode = "on-request";
    std::string version = "1.0.0";
};

class Api {
  public:
    Api(Board &board, Supervisor &sup, Recorder *rec, ApiConfig cfg)
        : board_(board), sup_(sup), rec_(rec), cfg_(std::move(cfg)) {}

    ApiReply handle(const ApiRequest &req);
    bool token_required() const { return !cfg_.token.empty(); }

  private:
    ApiReply api(const ApiRequest &req, const std::string &path, const std::string &query);
    ApiReply mat_api(const ApiRequest &req, Mat &m, const std::string &sub,
                     const std::string &query);
    ApiReply recordings_api(const ApiRequest &req, const std::string &sub,
                            const std::string &query);
    ApiReply static_file(const std::string &path);
    bool authorised(const ApiRequest &req) const;

    Board &board_;
    Supervisor &sup_;
    Recorder *rec_;
    ApiConfig cfg_;
};

// Helpers, also used by the tests of the routing rules.
ApiReply json_reply(unsigned status, const std::string &body);
ApiReply error_reply(unsigned status, const std::string &text);
// Value of a query parameter ("after=5&x=1"), percent-decoded; empty when absent.
std::string query_param(const std::string &query, const std::string &key);
// A path under the web folder that is safe to open: no "..", no empty or hidden parts.
bool safe_relative_path(const std::string &path);

}  // namespace matd

#endif
