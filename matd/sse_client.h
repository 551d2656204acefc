// One client of an event stream: its bounded queue of events to write, over a plain or a TLS
// connection (SseStreamClient); the queue's rules are the same for both.
#ifndef MATD_SSE_CLIENT_H
#define MATD_SSE_CLIENT_H

#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <deque>
#include <memory>
#include <string>

#include "event_queue.h"
#include "log.h"

namespace matd {

class SseClient : public std::enable_shared_from_this<SseClient> {
  public:
    SseClient(std::string mat, std::string peer) : mat_(std::move(mat)), peer_(std::move(peer)) {}
    virtual ~SseClient() = default;
    const std::string &mat() const { return mat_; }  // empty: the stream of all mats
    bool open() const { return open_; }

    void push(std::shared_ptr<const std::string> ev, bool skippable) {
        if (!open_) return;
        if (queue_.push(std::move(ev), skippable) == EventQueue::Push::OVERFLOW) {
            log_line("%s: event stream client cut off: it stopped reading", peer_.c_str());
            return close();
        }
        if (!writing_) write_next();
    }
    // An image event. Behind a replay it waits its turn in the backlog.
    void push_image(std::shared_ptr<const std::string> ev) {
        if (backlog_.empty()) return push(std::move(ev), true);
        add_backlog(std::move(ev));
        feed();
    }
    // The images a reconnecting client missed, oldest first. They go into the queue as it
    // drains, a few at a time, so a replay longer than the queue loses nothing.
    void replay(std::vector<std::shared_ptr<const std::string>> evs) {
        for (auto &ev : evs)
            add_backlog(std::move(ev));
        feed();
    }
    void close() {
        open_ = false;
        close_connection(true);
    }

  protected:
    // Writes the text (alive until written is called) with a 30 s limit.
    virtual void write(const std::string &text) = 0;
    // shutdown: a polite end (both directions shut down) before the close.
    virtual void close_connection(bool shutdown) = 0;
    // The end of a write: the next one, or the end of a client whose write failed.
    void written(boost::beast::error_code ec) {
        if (!open_) return;
        if (ec) {
            if (ec == boost::beast::error::timeout)
                log_line("%s: event stream client cut off: a write hung for 30 s", peer_.c_str());
            open_ = false;
            writing_ = false;
            close_connection(false);
            return;
        }
        queue_.pop();
        fill();
        write_next();
    }

  private:
    void add_backlog(std::shared_ptr<const std::string> ev) {
        backlog_.push_back(std::move(ev));
        if (backlog_.size() > MAX_BACKLOG) backlog_.pop_front();  // a gap the seq numbers show
    }
    void fill() {
        while (open_ && !backlog_.empty() && queue_.size() < FEED_DEPTH) {
            queue_.push(std::move(backlog_.front()), true);
            backlog_.pop_front();
        }
    }
    void feed() {
        fill();
        if (open_ && !writing_) write_next();
    }
    void write_next() {
        if (queue_.empty() || !open_) return void(writing_ = false);
        writing_ = true;
        write(*queue_.front());
    }

    static constexpr size_t MAX_EVENTS = 64, MAX_BYTES = 2 * 1024 * 1024;
    // Replayed images in the queue at a time; the rest wait in the backlog, which holds at
    // most a ring of images and what comes while it drains.
    static constexpr size_t FEED_DEPTH = 16, MAX_BACKLOG = 512;
    std::string mat_, peer_;
    EventQueue queue_{MAX_EVENTS, MAX_BYTES};
    std::deque<std::shared_ptr<const std::string>> backlog_;
    bool writing_ = false, open_ = true;
};

// The client over a stream: boost::beast::tcp_stream, or an ssl_stream over one.
template <class Stream>
class SseStreamClient : public SseClient {
  public:
    SseStreamClient(Stream s, std::string mat, std::string peer)
        : SseClient(std::move(mat), std::move(peer)), stream_(std::move(s)) {}

  private:
    void write(const std::string &text) override {
        boost::beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(30));
        boost::asio::async_write(stream_, boost::asio::buffer(text),
                                 [self = shared_from_this()](boost::beast::error_code ec, size_t) {
                                     static_cast<SseStreamClient &>(*self).written(ec);
                                 });
    }
    void close_connection(bool shutdown) override {
        boost::beast::error_code ec;
        auto &lowest = boost::beast::get_lowest_layer(stream_);
        if (!shutdown) return void(lowest.socket().close(ec));
        lowest.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
        lowest.close();
    }
    Stream stream_;
};

}  // namespace matd

#endif
