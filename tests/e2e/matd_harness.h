// Helpers of matd's process-level tests: matd itself on a free loopback port with its log in a
// file, a small HTTP client and an event-stream reader (Boost.Beast, synchronous).
#ifndef MATD_HARNESS_H
#define MATD_HARNESS_H

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "files.h"
#include "process.h"

namespace matdtest {

using nlohmann::json;

struct HttpResult {
    int status = 0;  // 0: no answer
    std::string body;
    std::map<std::string, std::string> headers;  // names in lower case
    json j() const { return json::parse(body, nullptr, false); }
};

HttpResult http(uint16_t port, const std::string &method, const std::string &target,
                const std::string &body = "",
                const std::vector<std::pair<std::string, std::string>> &headers = {});
// A connection with these bytes sent and nothing read; the caller closes the descriptor.
int connect_and_send(uint16_t port, const std::string &bytes);
// Raw bytes to the port, the raw answer (up to the connection's end or the time-out).
std::string raw_exchange(uint16_t port, const std::string &bytes, double timeout_s = 10);

struct Event {
    std::string event, id, data;
};

// An open event stream.
class EventStream {
  public:
    EventStream(uint16_t port, const std::string &target,
                const std::vector<std::pair<std::string, std::string>> &headers = {});
    ~EventStream();
    int status() const { return status_; }
    // The next event, or nullopt after timeout_s or at the stream's end.
    std::optional<Event> next(double timeout_s);
    // The next event of that kind, skipping the others.
    std::optional<Event> next_of(const std::string &kind, double timeout_s);
    int fd() const { return fd_; }

  private:
    int fd_ = -1;
    int status_ = 0;
    std::string buf_;
};

// matd running with its log in a file; more options after the defaults.
class Matd {
  public:
    // env: NAME=VALUE entries added to matd's environment.
    explicit Matd(std::vector<std::string> extra = {}, std::vector<std::string> env = {});
    ~Matd();
    uint16_t port() const { return port_; }
    std::string log() const { return testsupport::read_file(log_path_); }
    bool wait_log(const std::string &needle, double timeout_s) const;
    testsupport::Process &proc() { return *proc_; }
    // GET /api/mats/NAME until pred holds on it (404 counts as null); the last answer.
    json wait_mat(const std::string &name, const std::function<bool(const json &)> &pred,
                  double timeout_s);
    // The pid from the log's last "NAME: padstream ... started (pid N)" line; -1 when none.
    int padstream_pid(const std::string &name) const;

  private:
    testsupport::TempDir tmp_;
    std::string log_path_;
    std::unique_ptr<testsupport::Process> proc_;
    uint16_t port_ = 0;
};

// Whether a Mat answer (null for 404) says the mat is streaming.
inline bool streaming(const json &m) {
    return m.is_object() && m["state"] == "streaming";
}

// The monotonic clock in seconds, for the figures a test measures.
inline double seconds_now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Whether it says the device is no mat the probe recognised; its reason ("" when none).
inline bool unrecognised(const json &m) {
    return m.is_object() && m["state"] == "unrecognised";
}
inline std::string reason_of(const json &m) {
    return m.is_object() && m["reason"].is_string() ? m["reason"].get<std::string>() : "";
}

// matsim's --images file: one line of 448 values per image it sent.
std::vector<std::vector<int>> read_images_file(const std::string &path);
std::vector<int> image_values(const json &img);

// Whether the images (in arrival order) are consecutive lines of the file.
::testing::AssertionResult consecutive_in(const std::vector<std::vector<int>> &got,
                                          const std::vector<std::vector<int>> &file);
// The same against matsim's --images file at path. matsim adds a line when it makes the image and
// flushes the file just after the record's last byte went out, so a client can hold an image
// the file does not show yet: while the images only run past the file's end, it is read again
// (for up to 10 s).
::testing::AssertionResult consecutive_in(const std::vector<std::vector<int>> &got,
                                          const std::string &path);

}  // namespace matdtest

#endif
