// One client of an event stream: its connection and its bounded queue of events to write.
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
    SseClient(boost::beast::tcp_stream s, std::string mat, std::string peer)
        : stream_(std::move(s)), mat_(std::move(mat)), peer_(std::move(peer)) {}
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
        boost::beast::error_code ec;
        stream_.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
        stream_.close();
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
        stream_.expires_after(std::chrono::seconds(30));
        auto self = shared_from_this();
        const auto &ev = queue_.front();
        boost::asio::async_write(stream_, boost::asio::buffer(*ev),
                                 [self](boost::beast::error_code ec, size_t) {
                                     if (!self->open_) return;
                                     if (ec) {
                                         if (ec == boost::beast::error::timeout)
                                             log_line(
                                                 "%s: event stream client cut off: a write "
                                                 "hung for 30 s",
                                                 self->peer_.c_str());
                                         self->open_ = false;
                                         self->writing_ = false;
                                         boost::beast::error_code ignored;
                                         self->stream_.socket().close(ignored);
                                         return;
                                     }
                                     self->queue_.pop();
                                     self->fill();
                                     self->write_next();
                                 });
    }

    static constexpr size_t MAX_EVENTS = 64, MAX_BYTES = 2 * 1024 * 1024;
    // Replayed images in the queue at a time; the rest wait in the backlog, which holds at
    // most a ring of images and what comes while it drains.
    static constexpr size_t FEED_DEPTH = 16, MAX_BACKLOG = 512;
    boost::beast::tcp_stream stream_;
    std::string mat_, peer_;
    EventQueue queue_{MAX_EVENTS, MAX_BYTES};
    std::deque<std::shared_ptr<const std::string>> backlog_;
    bool writing_ = false, open_ = true;
};

}  // namespace matd

#endif
