// The API's requests as matd's HTTP server hands them over: a method, a target with its query
// string and a body, from any bytes, against a board with one streaming mat. Every request gets a
// reply with a real status, and a JSON reply is JSON. The query decoder is fed the same target.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "api.h"

namespace {

struct NoMat final : matd::MatControl {
    bool send_line(const std::string &, std::string_view line, std::string &why) override {
        if (line.find('\n') != std::string_view::npos) __builtin_trap();  // one line only
        why = "no padstream";
        return false;
    }
};

const char *const METHODS[] = {"GET", "POST", "PUT", "DELETE", "HEAD", "PATCH", "OPTIONS", "get"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static matd::Board board(10);
    static NoMat control;
    static matd::Api api = [] {
        matd::Mat *m = board.add(matd::MatInfo{"ttyACM0", "MT_SAT_1", 230400, true});
        matimage::Frame f{};
        for (int i = 0; i < matimage::CELLS; ++i)
            f[i] = static_cast<uint16_t>(i * 9 % 4096);
        board.add_image(*m, f, matimage::Layout::A, 1000000, 1766000000000000);
        return matd::Api(board, control, nullptr, matd::ApiConfig{});
    }();
    if (size == 0) return 0;
    std::string_view in(reinterpret_cast<const char *>(data + 1), size - 1);
    size_t nl = in.find('\n');
    matd::ApiRequest req;
    req.method = METHODS[data[0] % (sizeof METHODS / sizeof METHODS[0])];
    req.target = std::string(in.substr(0, nl));
    if (nl != std::string_view::npos) req.body = std::string(in.substr(nl + 1));
    req.last_event_id = data[0] & 0x80 ? req.body.substr(0, 24) : "";
    matd::ApiReply r = api.handle(req);
    if (r.status < 200 || r.status > 599) __builtin_trap();
    if (r.stream == matd::ApiReply::Stream::NONE && r.file.empty() &&
        r.content_type == "application/json" && !r.body.empty() &&
        nlohmann::json::accept(r.body) == false)
        __builtin_trap();

    size_t q = req.target.find('?');
    if (q != std::string::npos) {
        std::string query = req.target.substr(q + 1);
        for (const char *key : {"after", "from", "count", "a", "b", "basis"})
            if (matd::query_param(query, key).size() > query.size()) __builtin_trap();
    }
    return 0;
}
