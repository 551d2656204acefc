/*
 * Runs matd as a child process and talks to it over loopback with blocking sockets, using
 * Boost.Beast to write requests and parse responses. Matd starts the process, reads its port from
 * the log, and offers waits that poll the log or the HTTP API until a deadline. EventStream parses
 * the response header, then cuts the raw bytes after it into events. The image comparers check
 * received values against lines of a file. Failures to connect or answer come back as values
 * (status 0, -1, an empty string or nullopt), which the tests then assert on.
 */
#include "matd_harness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>
#include <boost/beast/http.hpp>
#include <chrono>
#include <sstream>
#include <thread>

namespace matdtest {

namespace bhttp = boost::beast::http;

namespace {

// Steady clock, so a deadline such as now_s() + 30 does not move when the wall clock is set.
double now_s() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

int connect_port(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool send_all(int fd, const std::string &s) {
    size_t off = 0;
    while (off < s.size()) {
        // send may take only part of the bytes, so off moves on by what it took. MSG_NOSIGNAL
        // turns a peer that has closed into an error return, where SIGPIPE would end the whole
        // test program.
        ssize_t n = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

// Reads what is there within timeout_s: bytes appended, false at the end or on time-out.
bool read_some(int fd, std::string &buf, double timeout_s) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(timeout_s * 1000)) <= 0) return false;
    char tmp[65536];
    ssize_t n = recv(fd, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf.append(tmp, static_cast<size_t>(n));
    return true;
}

std::string request_text(const std::string &method, const std::string &target,
                         const std::string &body,
                         const std::vector<std::pair<std::string, std::string>> &headers) {
    bhttp::request<bhttp::string_body> req{bhttp::string_to_verb(method), target, 11};
    req.set(bhttp::field::host, "127.0.0.1");
    for (const auto &[k, v] : headers)
        req.set(k, v);
    // A POST gets the JSON content type and, from prepare_payload, a Content-Length even when its
    // body is empty. Being set after the caller's headers, the type replaces one given there.
    if (!body.empty() || method == "POST") {
        req.set(bhttp::field::content_type, "application/json");
        req.body() = body;
    }
    req.prepare_payload();
    std::ostringstream os;
    os << req;
    return os.str();
}

}  // namespace

HttpResult http(uint16_t port, const std::string &method, const std::string &target,
                const std::string &body,
                const std::vector<std::pair<std::string, std::string>> &headers) {
    HttpResult r;
    int fd = connect_port(port);
    if (fd < 0) return r;
    std::vector<std::pair<std::string, std::string>> h = headers;
    // Added last, so request_text's set lets it replace a Connection header of the caller's. It
    // asks the server to close after its answer, which also marks the end of a body without a
    // length.
    h.emplace_back("Connection", "close");
    if (!send_all(fd, request_text(method, target, body, h))) return close(fd), r;
    bhttp::response_parser<bhttp::string_body> p;
    p.body_limit(64 * 1024 * 1024);
    std::string buf;
    double end = now_s() + 30;
    size_t used = 0;
    bool bad = false;
    while (!p.is_done() && !bad && now_s() < end) {
        // Feed what is buffered until the parser wants more, then read.
        while (!p.is_done() && used < buf.size()) {
            boost::beast::error_code ec;
            // put may stop after the header or a piece of the body, so it is called again with the
            // rest. On need_more the unparsed bytes have to be offered again together with newer
            // ones; buf is therefore never trimmed, and used marks how far the parser got.
            size_t n = p.put(boost::asio::buffer(buf.data() + used, buf.size() - used), ec);
            used += n;
            if (ec == bhttp::error::need_more) break;
            if (ec) {
                bad = true;
                break;
            }
        }
        if (p.is_done() || bad) break;
        if (!read_some(fd, buf, end - now_s())) {
            boost::beast::error_code ec;
            // The connection's end completes a body that has no Content-Length. After a time-out
            // or a break in mid-body the loop ends here too, and the status is returned with what
            // came of the body.
            p.put_eof(ec);
            break;
        }
    }
    close(fd);
    if (!p.is_header_done()) return r;
    auto &res = p.get();
    r.status = static_cast<int>(res.result_int());
    r.body = res.body();
    for (const auto &f : res) {
        std::string name(f.name_string());
        for (auto &c : name)
            c = static_cast<char>(tolower(c));
        r.headers[name] = std::string(f.value());
    }
    return r;
}

int connect_and_send(uint16_t port, const std::string &bytes) {
    int fd = connect_port(port);
    if (fd >= 0 && !send_all(fd, bytes)) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string raw_exchange(uint16_t port, const std::string &bytes, double timeout_s) {
    int fd = connect_port(port);
    if (fd < 0) return "";
    send_all(fd, bytes);
    std::string buf;
    double end = now_s() + timeout_s;
    while (now_s() < end && read_some(fd, buf, end - now_s())) {
    }
    close(fd);
    return buf;
}

EventStream::EventStream(uint16_t port, const std::string &target,
                         const std::vector<std::pair<std::string, std::string>> &headers) {
    fd_ = connect_port(port);
    if (fd_ < 0 || !send_all(fd_, request_text("GET", target, "", headers))) return;
    bhttp::response_parser<bhttp::string_body> p;
    std::string buf;
    double end = now_s() + 30;
    // put stops once the header is complete, so what is left in buf is the start of the body and
    // goes to buf_ for next(). If the header never completes, status_ stays 0 and the destructor
    // closes the descriptor.
    while (!p.is_header_done() && now_s() < end && read_some(fd_, buf, end - now_s())) {
        boost::beast::error_code ec;
        size_t n = p.put(boost::asio::buffer(buf), ec);
        buf.erase(0, n);
        if (ec && ec != bhttp::error::need_more) break;
    }
    if (!p.is_header_done()) return;
    status_ = static_cast<int>(p.get().result_int());
    buf_ = buf;
}

EventStream::~EventStream() {
    if (fd_ >= 0) close(fd_);
}

// Blocks already in buf_ are served before the socket is read, and an unfinished one stays there
// for the next call. For example "event: image\nid: 7\ndata: {}\n\n" gives event image, id 7 and
// data {}. timeout_s covers the whole call, skipped blocks included.
std::optional<Event> EventStream::next(double timeout_s) {
    double end = now_s() + timeout_s;
    for (;;) {
        size_t blank = buf_.find("\n\n");
        if (blank != std::string::npos) {
            std::string block = buf_.substr(0, blank);
            buf_.erase(0, blank + 2);
            Event e;
            std::istringstream in(block);
            for (std::string line; std::getline(in, line);) {
                auto take = [&](const char *key, std::string &to) {
                    std::string k = std::string(key) + ": ";
                    if (line.rfind(k, 0) == 0) to += line.substr(k.size());
                };
                take("event", e.event);
                take("id", e.id);
                take("data", e.data);
            }
            if (e.event.empty() && e.data.empty()) continue;  // "retry:" and comments
            return e;
        }
        double left = end - now_s();
        if (fd_ < 0 || left <= 0 || !read_some(fd_, buf_, left)) return std::nullopt;
    }
}

std::optional<Event> EventStream::next_of(const std::string &kind, double timeout_s) {
    // One deadline for all the events passed over. Those are taken out of the stream for good, so
    // a later call cannot ask for them.
    double end = now_s() + timeout_s;
    while (now_s() < end) {
        auto e = next(end - now_s());
        if (!e) return e;
        if (e->event == kind) return e;
    }
    return std::nullopt;
}

Matd::Matd(std::vector<std::string> extra, std::vector<std::string> env) {
    log_path_ = tmp_.file("matd.log");
    int log_fd = open(log_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    testsupport::Process::Options o;
    // Its own state directory unless the test names one (a later option wins).
    o.argv = {testsupport::bin("matd"), "--listen", "127.0.0.1:0", "--state-dir",
              tmp_.file("state")};
    o.argv.insert(o.argv.end(), extra.begin(), extra.end());
    // Both outputs share one descriptor and so one file offset, which keeps them from writing over
    // each other.
    o.stderr_fd = log_fd;
    o.stdout_fd = log_fd;
    o.env = std::move(env);
    proc_ = std::make_unique<testsupport::Process>(o);
    close(log_fd);
    double end = now_s() + 20;
    while (now_s() < end && port_ == 0) {
        std::string l = log();
        // "listening on 127.0.0.1 port N", or another address when the test names one
        size_t at = l.find("listening on ");
        size_t p = at == std::string::npos ? at : l.find(" port ", at);
        // The line must be complete before its number is read: a half-written "port 40" of "port
        // 40123\n" would give port 40. 6 is the length of " port ".
        if (p != std::string::npos && l.find('\n', p) != std::string::npos)
            port_ = static_cast<uint16_t>(std::stoi(l.substr(p + 6)));
        if (!port_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_NE(port_, 0) << "matd did not say where it listens; log:\n" << log();
}

Matd::~Matd() {
    if (::testing::Test::HasFailure()) fprintf(stderr, "matd's log:\n%s\n", log().c_str());
    if (proc_->running()) {
        proc_->signal(SIGTERM);
        proc_->wait(30);
    }
}

bool Matd::wait_log(const std::string &needle, double timeout_s) const {
    double end = now_s() + timeout_s;
    while (now_s() < end) {
        if (log().find(needle) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

json Matd::wait_mat(const std::string &name, const std::function<bool(const json &)> &pred,
                    double timeout_s) {
    double end = now_s() + timeout_s;
    json last;
    while (now_s() < end) {
        // name goes into the path as it is, so a slash in it has to come encoded, as in
        // stable1%2FttyACM0. The answer returned after the time-out need not satisfy pred, so
        // callers test it again.
        auto r = http(port_, "GET", "/api/mats/" + name);
        last = r.status == 200 ? r.j() : json(nullptr);
        if (pred(last)) return last;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return last;
}

int Matd::padstream_pid(const std::string &name) const {
    std::string l = log(), key = name + ": padstream -B ";
    // The last start counts, since a restarted padstream logs a new line.
    size_t at = l.rfind(key);
    if (at == std::string::npos) return -1;
    size_t p = l.find("(pid ", at);
    return p == std::string::npos ? -1 : std::stoi(l.substr(p + 5));
}

std::vector<std::vector<int>> read_images_file(const std::string &path) {
    std::vector<std::vector<int>> v;
    std::istringstream in(testsupport::read_file(path));
    for (std::string line; std::getline(in, line);) {
        std::vector<int> img;
        std::istringstream ls(line);
        for (std::string f; std::getline(ls, f, ',');)
            img.push_back(std::stoi(f));
        v.push_back(img);
    }
    return v;
}

std::vector<int> image_values(const json &img) {
    std::vector<int> v;
    for (const auto &x : img["values"])
        v.push_back(x.get<int>());
    return v;
}

::testing::AssertionResult consecutive_in(const std::vector<std::vector<int>> &got,
                                          const std::vector<std::vector<int>> &file) {
    if (got.empty()) return ::testing::AssertionFailure() << "no images";
    for (size_t start = 0; start < file.size(); ++start) {
        if (file[start] != got[0]) continue;
        for (size_t k = 0; k < got.size(); ++k) {
            // The overload that takes a path looks for the words "beyond the file" in this
            // message, so the two have to change together.
            if (start + k >= file.size())
                return ::testing::AssertionFailure() << "image " << k << " beyond the file";
            if (file[start + k] != got[k])
                return ::testing::AssertionFailure()
                       << "image " << k << " differs from line " << start + k + 1;
        }
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the first image is in no line of the file";
}

::testing::AssertionResult consecutive_in(const std::vector<std::vector<int>> &got,
                                          const std::string &path) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        const auto file = read_images_file(path);
        auto r = consecutive_in(got, file);
        const bool past_end =
            !r && std::string(r.message()).find("beyond the file") != std::string::npos;
        if (!past_end || std::chrono::steady_clock::now() > give_up) return r;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace matdtest
