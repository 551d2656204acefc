/*
 * Serves the API over HTTP or HTTPS, one Session for each accepted connection. A session loops
 * through read, on_read, the Api and send, and write leads back to read while the connection is
 * kept alive. A reply that asks for an event stream ends the loop: start_stream sends the headers
 * and hands the socket to the StreamHub. Everything runs as callbacks on the io_context, and a
 * session lives just as long as a pending callback holds a pointer to it. The count of live
 * sessions is shared with the server, which refuses connections at its limit.
 */
#include "http_server.h"

#include <unistd.h>

#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <optional>

#include "json_view.h"
#include "log.h"
#include "sse_client.h"
#include "text_escape.h"

namespace matd {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// These bounds apply to each request on its own, not to the connection's total. Going over the
// first is answered with 431, over the second with 413.
constexpr size_t HEADER_LIMIT = 8 * 1024;
constexpr size_t BODY_LIMIT = 64 * 1024;
constexpr auto READ_TIMEOUT = std::chrono::seconds(30);
constexpr auto WRITE_TIMEOUT = std::chrono::seconds(30);
constexpr auto HANDSHAKE_TIMEOUT = std::chrono::seconds(10);
// Browsers that reached the board over HTTPS once keep to it for a year.
constexpr const char *HSTS = "max-age=31536000";
// Only the board's own files: no inline script or style, no other origin, no framing.
constexpr const char *CSP =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data: blob:; "
    "connect-src 'self'; font-src 'self'; manifest-src 'self'; base-uri 'none'; "
    "form-action 'self'; frame-ancestors 'none'";
constexpr unsigned HTTP_1_1 = 11;  // Beast's number for a protocol version: major * 10 + minor

}  // namespace

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// One connection: requests in turn (keep-alive), until it becomes an event stream or ends.
// Stream: PlainStream, or TlsStream whose handshake comes first.
template <class Stream>
class Session : public std::enable_shared_from_this<Session<Stream>> {
    static constexpr bool TLS = std::is_same_v<Stream, TlsStream>;

  public:
    // Only sets up; the first asynchronous step waits for start(). If the peer has already gone,
    // its address stays empty and loopback_ false, so an unknown peer never counts as a local one.
    Session(Stream s, Api &api, StreamHub &hub, std::shared_ptr<size_t> live)
        : stream_(std::move(s)), api_(api), hub_(hub), live_(std::move(live)) {
        ++*live_;
        beast::error_code ec;
        auto ep = lowest().socket().remote_endpoint(ec);
        peer_ = ec ? "?" : ep.address().to_string() + ":" + std::to_string(ep.port());
        if (!ec) {
            address_ = ep.address().to_string();
            loopback_ = ep.address().is_loopback();
        }
    }
    // Runs when the last callback lets go of the session. After a hand-over to the hub that is
    // soon after the headers are sent, so event streams count against the hub's limit and no
    // longer against MAX_SESSIONS.
    ~Session() { --*live_; }
    // Must be called on a session already owned by a shared_ptr, since shared_from_this needs an
    // owner; hence not from the constructor.
    void start() {
        if constexpr (TLS) {
            lowest().expires_after(HANDSHAKE_TIMEOUT);
            stream_.async_handshake(asio::ssl::stream_base::server,
                                    [self = this->shared_from_this()](beast::error_code ec) {
                                        if (!ec) return self->read();
                                        // A client that leaves or stays silent during the
                                        // handshake is ordinary and goes unlogged; other failures
                                        // are logged. All of them end in close().
                                        if (ec != asio::error::eof && ec != beast::error::timeout)
                                            log_line("%s: TLS handshake failed: %s",
                                                     self->peer_.c_str(), ec.message().c_str());
                                        self->close();
                                    });
        } else {
            read();
        }
    }

  private:
    beast::tcp_stream &lowest() { return beast::get_lowest_layer(stream_); }

    void read() {
        // A Beast parser serves one message only, so every request gets a new one, and the limits
        // have to be set again each time.
        parser_.emplace();
        parser_->header_limit(HEADER_LIMIT);
        parser_->body_limit(BODY_LIMIT);
        // One deadline covers the whole request, including the idle wait for it on a kept-alive
        // connection. A client that sends a byte now and then does not extend it.
        lowest().expires_after(READ_TIMEOUT);
        http::async_read(
            stream_, buffer_, *parser_,
            [self = this->shared_from_this()](beast::error_code ec, size_t) { self->on_read(ec); });
    }

    void on_read(beast::error_code ec) {
        // These are the ways a connection ends normally, with nobody left to answer: closed
        // between requests, idle too long, reset, cancelled, or cut without a TLS close.
        if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
            ec == asio::error::connection_reset || ec == asio::error::operation_aborted ||
            ec == asio::ssl::error::stream_truncated)
            return close();
        if (ec) {
            unsigned status = ec == http::error::header_limit ? 431
                              : ec == http::error::body_limit ? 413
                                                              : 400;
            log_line("%s: bad request (%s): %u", peer_.c_str(), ec.message().c_str(), status);
            ApiReply r = error_reply(status, "bad request: " + ec.message());
            // The connection is not kept: after a parse error it is unknown where the next request
            // would begin. The version is given as 1.1 because the request's own may not have been
            // read.
            return send(r, HTTP_1_1, false, false);
        }
        // The reference points into parser_, which the next read() replaces, so all use of req
        // must come before that. Beast gives an empty text for an absent header, so the Api sees
        // "" for a missing cookie or authorization.
        const auto &req = parser_->get();
        ApiRequest ar;
        ar.method = std::string(req.method_string());
        ar.target = std::string(req.target());
        ar.body = req.body();
        ar.authorization = std::string(req[http::field::authorization]);
        ar.cookie = std::string(req[http::field::cookie]);
        ar.last_event_id = std::string(req["Last-Event-ID"]);
        ar.peer = address_;
        ar.peer_loopback = loopback_;
        ApiReply r = api_.handle(ar);
        if (!r.log.empty())
            log_line("%s: %s %s: %u %s", peer_.c_str(), ar.method.c_str(),
                     escape_target(ar.target).c_str(), r.status, r.log.c_str());
        // The Api only says that a stream is wanted; from here the session sends no further
        // ordinary reply unless the hub is full.
        if (r.stream != ApiReply::Stream::NONE) return start_stream(r, req.version());
        send(r, req.version(), req.keep_alive(), req.method() == http::verb::head);
    }

    static std::string escape_target(const std::string &t) {
        // The cut to 200 bytes comes before the escaping, since a target may run to nearly the
        // whole header limit and would otherwise fill the log line.
        return mat::escaped(
            std::string_view(t).substr(0, 200),
            {mat::EscapePolicy::Keep::NOT_CONTROL, mat::EscapePolicy::Mark::QUESTION_MARK});
    }

    template <class Body>
    void common_headers(http::response<Body> &res, const ApiReply &r, bool keep_alive) {
        res.set(http::field::server, "matd");
        res.set(http::field::content_type, r.content_type);
        res.set(http::field::cache_control, "no-store");
        res.set("Content-Security-Policy", CSP);
        res.set("X-Content-Type-Options", "nosniff");
        res.set("Referrer-Policy", "no-referrer");
        res.set("X-Frame-Options", "DENY");
        // Sent over TLS only, as browsers ignore this header on plain HTTP.
        if constexpr (TLS) res.set(http::field::strict_transport_security, HSTS);
        // The reply's own headers come last on purpose: set() replaces a field of the same name,
        // so a reply can override a default such as Cache-Control. For the same reason, of two
        // entries with one name only the later is sent.
        for (const auto &[k, v] : r.headers)
            res.set(k, v);
        res.keep_alive(keep_alive);
    }

    // head: a HEAD request, answered with the headers a GET would get and no body.
    void send(const ApiReply &r, unsigned version, bool keep_alive, bool head) {
        // A file reply is answered with 200 whatever r.status holds, or with 404 when the file
        // cannot be opened.
        if (!r.file.empty()) {
            http::file_body::value_type file;
            beast::error_code ec;
            file.open(r.file.c_str(), beast::file_mode::scan, ec);
            // Must follow the open: on POSIX the data stays readable through the open descriptor
            // after the name is gone, and the space is freed when the response closes it. The name
            // is removed even if the open failed.
            if (r.file_temporary) unlink(r.file.c_str());  // the open file is what is sent
            if (ec) return send(error_reply(404, "no such file"), version, keep_alive, head);
            if (head) {
                auto res =
                    std::make_shared<http::response<http::empty_body>>(http::status::ok, version);
                common_headers(*res, r, keep_alive);
                // The length has to be set by hand, as an empty body would otherwise announce
                // none.
                res->content_length(file.size());
                return write(res);
            }
            // The open file is moved into the response, which then owns and closes it. Its content
            // is read piece by piece during the write, so a large recording is not held in memory.
            auto res = std::make_shared<http::response<http::file_body>>(
                std::piecewise_construct, std::make_tuple(std::move(file)),
                std::make_tuple(http::status::ok, version));
            common_headers(*res, r, keep_alive);
            res->prepare_payload();
            return write(res);
        }
        auto res = std::make_shared<http::response<http::string_body>>(
            static_cast<http::status>(r.status), version);
        common_headers(*res, r, keep_alive);
        res->body() = r.body;
        // Sets Content-Length from the body, so it must come after the body is filled; a
        // kept-alive client finds the reply's end by it.
        res->prepare_payload();
        write(res);
    }

    template <class Msg>
    void write(const std::shared_ptr<Msg> &res) {
        // async_write only refers to the message, so the callback carries res to keep it alive
        // until the last byte is out. need_eof() is true when the reply was not to be kept alive;
        // then the connection closes, else the next request is read.
        lowest().expires_after(WRITE_TIMEOUT);
        http::async_write(stream_, *res,
                          [self = this->shared_from_this(), res](beast::error_code ec, size_t) {
                              if (ec || res->need_eof()) return self->close();
                              self->read();
                          });
    }

    void start_stream(const ApiReply &r, unsigned version) {
        // Checked before any header goes out, while a plain 503 can still be sent.
        if (hub_.clients() >= StreamHub::MAX_CLIENTS) {
            log_line("%s: too many event stream clients", peer_.c_str());
            return send(error_reply(503, "too many event stream clients"), version, false, false);
        }
        auto res = std::make_shared<http::response<http::empty_body>>(http::status::ok, version);
        ApiReply head;
        head.content_type = "text/event-stream";
        // The stream has no length: it ends when the connection does, so keep-alive is off.
        common_headers(*res, head, false);
        // Asks reverse proxies that honour this header to pass events on at once instead of
        // collecting them.
        res->set("X-Accel-Buffering", "no");
        // The serializer refers to the response, and the write refers to the serializer, so the
        // callback holds both. Only the header is written here; the events that follow are not
        // part of this message.
        auto sr = std::make_shared<http::response_serializer<http::empty_body>>(*res);
        lowest().expires_after(WRITE_TIMEOUT);
        // An empty mat selects the stream of all mats. start is copied into the callback because r
        // is gone by the time it runs.
        StreamStart start{r.stream == ApiReply::Stream::MAT ? r.mat : "", r.replay, r.after_seq,
                          r.replies_after};
        http::async_write_header(
            stream_, *sr,
            [self = this->shared_from_this(), res, sr, start](beast::error_code ec, size_t) {
                if (ec) return self->close();
                // A small kernel buffer: a client that falls behind meets its queue's bound
                // within seconds instead of getting minute-old images out of megabytes.
                beast::error_code ignored;
                self->lowest().socket().set_option(asio::socket_base::send_buffer_size(64 * 1024),
                                                   ignored);
                // The stream is moved away, so the session must not touch stream_ after this line.
                // No read or write is started again, and the session ends with this callback.
                auto c = std::make_shared<SseStreamClient<Stream>>(std::move(self->stream_),
                                                                   start.mat, self->peer_);
                self->hub_.add(c, start);
            });
    }

    // Under TLS a close_notify first (bounded by a short limit), so a client reading up to the
    // connection's end can tell the end from a cut.
    void close() {
        if constexpr (TLS) {
            // Under TLS close() runs twice: the first call sets the flag and starts the shutdown,
            // whose callback calls it again to close the socket. Without the flag it would start
            // shutdowns without end. The outcome of the shutdown does not matter, the socket is
            // closed either way.
            if (!shutting_down_) {
                shutting_down_ = true;
                lowest().expires_after(std::chrono::seconds(2));
                return stream_.async_shutdown(
                    [self = this->shared_from_this()](beast::error_code) { self->close(); });
            }
        }
        beast::error_code ec;
        // The error is ignored, as the peer may already be gone.
        lowest().socket().shutdown(tcp::socket::shutdown_both, ec);
        lowest().close();
    }

    Stream stream_;
    // May grow to 73728 bytes, room for one request at both limits. It outlives the single
    // request: bytes of a next request that arrived with this one stay here, so read() must not
    // clear it.
    beast::flat_buffer buffer_{HEADER_LIMIT + BODY_LIMIT};
    std::optional<http::request_parser<http::string_body>> parser_;
    Api &api_;
    StreamHub &hub_;
    std::shared_ptr<size_t> live_;  // the server's count of open sessions
    std::string peer_;
    std::string address_;  // the peer's address without the port
    bool shutting_down_ = false;
    bool loopback_ = false;
};

// Opening, binding and listening throw on failure, so a server that exists is listening.
// reuse_address lets a restarted process bind again while old connections on the port are still
// winding down.
HttpServer::HttpServer(asio::io_context &io, const tcp::endpoint &ep, Api &api, StreamHub &hub,
                       asio::ssl::context *tls)
    : io_(io), acceptor_(io), api_(api), hub_(hub), tls_(tls) {
    acceptor_.open(ep.protocol());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind(ep);
    acceptor_.listen(asio::socket_base::max_listen_connections);
    accept();
}

void HttpServer::accept() {
    acceptor_.async_accept(io_, [this](beast::error_code ec, tcp::socket s) {
        // The callback holds a bare pointer to the server. When the acceptor is closed or
        // destroyed this return comes before any member is touched, so keep it first.
        if (ec == asio::error::operation_aborted) return;
        if (!ec) {
            // Existing connections are not disturbed: with 512 sessions open the next socket is
            // closed at once, without an HTTP answer.
            if (*live_ >= MAX_SESSIONS) {
                log_line("too many connections: one refused");
                beast::error_code ignored;
                s.close(ignored);
            } else if (tls_) {
                std::make_shared<Session<TlsStream>>(TlsStream(std::move(s), *tls_), api_, hub_,
                                                     live_)
                    ->start();
            } else {
                std::make_shared<Session<PlainStream>>(PlainStream(std::move(s)), api_, hub_, live_)
                    ->start();
            }
        }
        // Reached after a success, a refusal and a failed accept alike; skipping it in any of them
        // would stop the server from taking connections. One accept is pending at a time.
        accept();
    });
}

void HttpServer::stop() {
    beast::error_code ec;
    // Closing cancels the pending accept, which ends the loop in accept(). Sessions already open
    // go on until they finish by themselves.
    acceptor_.close(ec);
}

}  // namespace matd
