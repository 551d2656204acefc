// The HTTP side: a listener, one session per connection (requests parsed by Boost.Beast with
// bounded headers and bodies), and the Server-Sent Events clients with their bounded queues.
#ifndef MATD_HTTP_SERVER_H
#define MATD_HTTP_SERVER_H

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include "api.h"
#include "board.h"

namespace matd {

class SseClient;

// What a new event-stream client asked for.
struct StreamStart {
    std::string mat;      // empty: the stream of all mats
    bool replay = false;  // images after `after` (Last-Event-ID), else the latest one
    uint64_t after = 0;
    std::optional<uint64_t> replies_after;  // console lines after this, else none
};

// Fans images, state and console lines out to the streaming clients.
class StreamHub : public BoardObserver {
  public:
    StreamHub(boost::asio::io_context &io, Board &board);
    void on_image(const Mat &m, const std::shared_ptr<const Image> &img) override;
    void on_mat_changed(const Mat &m) override;
    void on_changes_done() override;
    void on_reply(const Mat &m, const Reply &r) override;
    void add(const std::shared_ptr<SseClient> &c, const StreamStart &start);
    void close_all();
    size_t clients() const { return clients_.size(); }

    static constexpr size_t MAX_CLIENTS = 256;

  private:
    void tick();
    std::shared_ptr<const std::string> state_event(const Mat &m);
    std::shared_ptr<const std::string> mats_event();
    void push_mats();
    void push_state(const Mat &m);

    Board &board_;
    boost::asio::steady_timer timer_;
    std::list<std::shared_ptr<SseClient>> clients_;  // closed ones leave at the next tick
};

class HttpServer {
  public:
    static constexpr size_t MAX_SESSIONS = 512;

    // tls: the context of HTTPS (kept alive by the caller); null: plain HTTP.
    HttpServer(boost::asio::io_context &io, const boost::asio::ip::tcp::endpoint &ep, Api &api,
               StreamHub &hub, boost::asio::ssl::context *tls = nullptr);
    boost::asio::ip::tcp::endpoint local_endpoint() const { return acceptor_.local_endpoint(); }
    void stop();

  private:
    void accept();

    boost::asio::io_context &io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    Api &api_;
    StreamHub &hub_;
    boost::asio::ssl::context *tls_;
    // Sessions open now; shared with them, as they may outlive the server in the loop's queue.
    std::shared_ptr<size_t> live_ = std::make_shared<size_t>(0);
};

}  // namespace matd

#endif
