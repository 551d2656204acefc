// A request as the API takes it and the reply it gives, apart from the wire and from the routes,
// with the helpers every handler uses; what the route table's handlers (api.cpp, its rooms, the
// fitting records) share.
#ifndef MATD_API_REPLY_H
#define MATD_API_REPLY_H

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace matd {

struct ApiRequest {
    std::string method, target, body;
    std::string authorization, cookie, last_event_id, content_type;
    std::string peer;            // the client's address (no port): throttling, the audit log
    bool peer_loopback = false;  // the client is on this machine
};

struct ApiReply {
    enum class Stream { NONE, MAT, MATS };
    unsigned status = 200;
    std::string content_type = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string file;             // send this file instead of body (static files, downloads)
    bool file_temporary = false;  // the file is removed once opened (an archive built for this)
    Stream stream = Stream::NONE;
    std::string mat;         // the mat of a MAT stream
    uint64_t after_seq = 0;  // replay images with seq above this (Last-Event-ID)
    bool replay = false;
    std::optional<uint64_t> replies_after;  // replay console lines with seq above this
    std::string log;                        // a line for the log (bad input)
};

// Helpers of every handler.
ApiReply json_reply(unsigned status, const std::string &body);
ApiReply error_reply(unsigned status, const std::string &text);
// Value of a query parameter ("after=5&x=1"), percent-decoded; empty when absent.
std::string query_param(const std::string &query, const std::string &key);
// A path under the web folder that is safe to open: no "..", no empty or hidden parts.
bool safe_relative_path(const std::string &path);

}  // namespace matd

#endif
