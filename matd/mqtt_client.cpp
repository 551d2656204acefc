/*
 * Drives libmosquitto without a thread: Asio waits on the library's socket and calls its read and
 * write steps, while a timer calls its housekeeping. start() runs connect() and begins the tick()
 * chain; connect() goes on to watch_socket(), which arms the first waits. A failed step ends in
 * lost(), which drops the descriptor and has retry_later() call connect() again. Outgoing messages
 * wait in queue_ until pump() hands them to the library, and publish_cb() makes room for more.
 * setup() has to succeed before start(), as it makes the mosq_ the other steps work on.
 */
#include "mqtt_client.h"

#include <mosquitto.h>
#include <poll.h>

#include <boost/asio/post.hpp>

#include <cerrno>
#include <cstring>

#include "log.h"

namespace matd {

namespace asio = boost::asio;

namespace {

constexpr auto MISC_EVERY = std::chrono::milliseconds(500);

// The static local makes the library's global set-up run once per process, however many clients
// are built.
void library_init() {
    static bool done = [] {
        mosquitto_lib_init();
        return true;
    }();
    (void)done;
}

}  // namespace

MqttClient::MqttClient(asio::io_context &io, MqttConfig cfg)
    : io_(io), cfg_(std::move(cfg)), misc_timer_(io), retry_timer_(io) {
    library_init();
}

// Handlers still waiting in the loop hold their own copy of the alive_ pointer, so they can read
// false from it after this object is gone.
MqttClient::~MqttClient() {
    *alive_ = false;
    // Given up before mosquitto_destroy(), which closes the socket itself; the descriptor would
    // otherwise close it too.
    if (sock_) sock_->release();
    if (mosq_) mosquitto_destroy(mosq_);
}

bool MqttClient::setup(std::string &error) {
    // A clean session (true): the broker keeps no subscriptions from one connect to the next, so
    // connect_cb() makes them again. The last argument comes back as self in the callbacks.
    mosq_ = mosquitto_new(cfg_.client_id.c_str(), true, this);
    if (!mosq_)
        return error = "cannot make a broker client: " + std::string(strerror(errno)), false;
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(mosq_, connect_cb);
    mosquitto_disconnect_callback_set(mosq_, disconnect_cb);
    mosquitto_publish_callback_set(mosq_, publish_cb);
    mosquitto_message_callback_set(mosq_, message_cb);
    mosquitto_log_callback_set(mosq_, log_cb);
    int rc = MOSQ_ERR_SUCCESS;
    // Either one may be given alone; the empty one is passed as null.
    if (!cfg_.url.user.empty() || !cfg_.password.empty())
        rc = mosquitto_username_pw_set(mosq_,
                                       cfg_.url.user.empty() ? nullptr : cfg_.url.user.c_str(),
                                       cfg_.password.empty() ? nullptr : cfg_.password.c_str());
    if (rc != MOSQ_ERR_SUCCESS)
        return error = std::string("broker credentials: ") + mosquitto_strerror(rc), false;
    if (cfg_.url.tls) {
        if (cfg_.ca_file.empty()) return error = "mqtts:// needs --mqtt-ca FILE", false;
        // The flags differ when just one file is given: a certificate without a key compares false
        // with true and is refused.
        if (cfg_.cert_file.empty() != cfg_.key_file.empty())
            return error = "a client certificate needs both --mqtt-cert and --mqtt-key", false;
        rc = mosquitto_tls_set(mosq_, cfg_.ca_file.c_str(), nullptr,
                               cfg_.cert_file.empty() ? nullptr : cfg_.cert_file.c_str(),
                               cfg_.key_file.empty() ? nullptr : cfg_.key_file.c_str(), nullptr);
        // log_cb() may have run during the call above, so its text is added where there is one.
        if (rc != MOSQ_ERR_SUCCESS)
            return error = "TLS files: " + std::string(mosquitto_strerror(rc)) +
                           (last_log_error_.empty() ? "" : " (" + last_log_error_ + ")"),
                   false;
    } else if (!cfg_.ca_file.empty() || !cfg_.cert_file.empty()) {
        return error = "--mqtt-ca and --mqtt-cert are for mqtts:// only", false;
    }
    // The will travels in the CONNECT packet, so it has to be set before connect() runs.
    if (cfg_.will) {
        const OutMessage &w = *cfg_.will;
        rc = mosquitto_will_set(mosq_, w.topic.c_str(), static_cast<int>(w.payload.size()),
                                w.payload.data(), w.qos, w.retain);
        if (rc != MOSQ_ERR_SUCCESS)
            return error = std::string("the last will: ") + mosquitto_strerror(rc), false;
    }
    return true;
}

void MqttClient::start() {
    connect();
    tick();
}

// The time moves only when the text changes: stop() after a lost link sets "down" again and keeps
// the moment the link went down.
void MqttClient::set_state(const char *s) {
    if (state_ != s) since_wall_us_ = wall_us();
    state_ = s;
}

// Ends with the socket watched but the state still "connecting": only the broker's acceptance, in
// connect_cb(), makes it "connected".
void MqttClient::connect() {
    if (stopping_) return;
    set_state("connecting");
    last_log_error_.clear();
    connect_began_us_ = mono_us();
    // Cleared so that an error left by an earlier call is not reported as this one's.
    errno = 0;
    int rc = mosquitto_connect_async(mosq_, cfg_.url.host.c_str(), cfg_.url.port, cfg_.keepalive_s);
    if (rc != MOSQ_ERR_SUCCESS) {
        std::string why = rc == MOSQ_ERR_ERRNO ? strerror(errno) : mosquitto_strerror(rc);
        if (!last_log_error_.empty()) why = last_log_error_;
        return lost(why);
    }
    watch_socket();
}

void MqttClient::watch_socket() {
    int fd = mosquitto_socket(mosq_);
    if (fd < 0) return lost("no socket");
    sock_ = std::make_unique<asio::posix::stream_descriptor>(io_, fd);
    reading_ = writing_ = false;
    arm_read();
    arm_write();
}

// At most one read wait is open at a time, which reading_ guards. Asio only tells that the socket
// is readable; the library does the reading.
void MqttClient::arm_read() {
    if (reading_ || !sock_) return;
    reading_ = true;
    sock_->async_wait(asio::posix::descriptor_base::wait_read,
                      [this, alive = alive_, s = sock_.get()](const boost::system::error_code &ec) {
                          // The wait may end after lost() has dropped or replaced the descriptor,
                          // hence the captured pointer is compared with the current one.
                          if (!*alive || s != sock_.get()) return;
                          reading_ = false;
                          if (ec) return;
                          step_result(mosquitto_loop_read(mosq_, 1), "read");
                          // The step may have ended in lost(), which resets sock_. Otherwise wait
                          // again, then pump(), as what was read may have freed room in the
                          // library.
                          if (!sock_) return;
                          arm_read();
                          pump();
                      });
}

void MqttClient::arm_write() {
    if (writing_ || !sock_) return;
    // While connecting, the first writable moment is the connect's end.
    if (state_ != "connecting" && !mosquitto_want_write(mosq_)) return;
    writing_ = true;
    sock_->async_wait(asio::posix::descriptor_base::wait_write,
                      [this, alive = alive_, s = sock_.get()](const boost::system::error_code &ec) {
                          if (!*alive || s != sock_.get()) return;
                          writing_ = false;
                          if (ec) return;
                          step_result(mosquitto_loop_write(mosq_, 1), "write");
                          // Armed again only while something is left to write: an idle socket is
                          // nearly always writable, and the loop would spin.
                          if (sock_ && mosquitto_want_write(mosq_)) arm_write();
                      });
}

// Started once by start() and then re-armed by itself, also while the link is down, when it finds
// no sock_ and does nothing. A retry therefore must not start a second chain.
void MqttClient::tick() {
    misc_timer_.expires_after(MISC_EVERY);
    misc_timer_.async_wait([this, alive = alive_](const boost::system::error_code &ec) {
        if (ec || !*alive) return;
        // The wait for the broker's answer is bounded by the keep-alive: with keepalive_s 10 the
        // limit is 10000000 microseconds, noticed at the first tick past it. sock_ is tested again
        // after each step that may call lost().
        if (sock_) {
            step_result(mosquitto_loop_misc(mosq_), "keep-alive");
            // A broker that takes the connection but never answers it.
            if (sock_ && state_ == "connecting" &&
                mono_us() - connect_began_us_ > static_cast<uint64_t>(cfg_.keepalive_s) * 1000000)
                lost("no answer from the broker");
            if (sock_) arm_write();
        }
        tick();
    });
}

void MqttClient::step_result(int rc, const char *step) {
    if (rc == MOSQ_ERR_SUCCESS || !sock_) return;
    std::string why;
    // The library's own log text is preferred, as it tells more than the bare return code.
    if (!last_log_error_.empty())
        why = last_log_error_;
    else if (rc == MOSQ_ERR_ERRNO)
        why = strerror(errno);
    else
        why = mosquitto_strerror(rc);
    if (!last_error_.empty() && state_ == "connecting" &&
        why == mosquitto_strerror(MOSQ_ERR_CONN_LOST))
        why = last_error_;  // the refusal the broker gave, not the close after it
    lost(std::string(step) + ": " + why);
}

// The one way down for a link that fails, at any stage of it. It leaves no descriptor and no armed
// wait, so the next connect() starts afresh.
void MqttClient::lost(const std::string &why) {
    if (sock_) {
        sock_->release();  // the library owns the descriptor and closes it
        sock_.reset();
    }
    reading_ = writing_ = false;
    in_library_ = 0;
    // Read before set_state("down") below, as it decides which of the two log lines fits.
    bool was_up = connected();
    last_error_ = why;
    if (was_up)
        log_line("broker %s: connection lost: %s", cfg_.url_text.c_str(), why.c_str());
    else
        log_line("broker %s: cannot connect: %s", cfg_.url_text.c_str(), why.c_str());
    set_state("down");
    queue_.drop_stale();
    retry_later();
}

// The pauses grow until connect_cb() resets them, so a broker that takes the connection but
// refuses the client is not tried at full pace.
void MqttClient::retry_later() {
    if (stopping_) return;
    uint64_t pause = backoff_.next_pause_ms(0);
    retry_timer_.expires_after(std::chrono::milliseconds(pause));
    retry_timer_.async_wait([this, alive = alive_](const boost::system::error_code &ec) {
        if (!ec && *alive) connect();
    });
}

// Remembered first, so a pattern given while the link is down is subscribed by connect_cb() later.
void MqttClient::subscribe(const std::string &pattern, int qos) {
    subscriptions_.emplace_back(pattern, qos);
    if (connected()) {
        mosquitto_subscribe(mosq_, nullptr, pattern.c_str(), qos);
        arm_write();
    }
}

bool MqttClient::publish(OutMessage m) {
    // Late metrics and images are worth nothing: while the link is down they are not kept.
    if (!connected() && (m.kind == OutKind::METRICS || m.kind == OutKind::IMAGE)) return false;
    // True means the queue took it, not that it was sent: pump() may have to leave it there.
    bool kept = queue_.push(std::move(m));
    pump();
    return kept;
}

// Moves messages in queue order until the link is down, the queue is empty or MAX_IN_LIBRARY are
// with the library.
void MqttClient::pump() {
    while (connected() && !queue_.empty() && in_library_ < MAX_IN_LIBRARY) {
        const OutMessage &m = queue_.front();
        int rc =
            mosquitto_publish(mosq_, nullptr, m.topic.c_str(), static_cast<int>(m.payload.size()),
                              m.payload.data(), m.qos, m.retain);
        // Without a connection the message stays at the front for the next one. On other errors it
        // is logged and popped, so that it cannot hold up those behind it.
        if (rc == MOSQ_ERR_NO_CONN) break;
        if (rc == MOSQ_ERR_SUCCESS)
            ++in_library_;
        else
            log_line("broker: %s not sent: %s", m.topic.c_str(), mosquitto_strerror(rc));
        queue_.pop();
    }
    arm_write();
}

// The last messages go straight to the library, ahead of what still waits in queue_, which is not
// sent any more. stopping_ is set first so that no retry begins.
void MqttClient::stop(std::vector<OutMessage> last) {
    stopping_ = true;
    misc_timer_.cancel();
    retry_timer_.cancel();
    if (connected()) {
        for (const OutMessage &m : last)
            mosquitto_publish(mosq_, nullptr, m.topic.c_str(), static_cast<int>(m.payload.size()),
                              m.payload.data(), m.qos, m.retain);
        mosquitto_disconnect(mosq_);
        // The goodbye is small: written out here, for at most a second.
        for (int i = 0; i < 20 && mosquitto_socket(mosq_) >= 0 && mosquitto_want_write(mosq_);
             ++i) {
            // The loop does not wait for us here, so poll() does: 20 rounds of 50 ms make the
            // second.
            pollfd p{mosquitto_socket(mosq_), POLLOUT, 0};
            if (poll(&p, 1, 50) > 0) mosquitto_loop_write(mosq_, 1);
        }
    }
    if (sock_) {
        sock_->release();
        sock_.reset();
    }
    set_state("down");
}

MqttLinkState MqttClient::link_state() const {
    return MqttLinkState{cfg_.url_text, state_,        since_wall_us_,  last_error_,
                         connects_,     queue_.size(), queue_.dropped()};
}

void MqttClient::connect_cb(mosquitto *, void *self, int rc) {
    auto *c = static_cast<MqttClient *>(self);
    // The state stays "connecting"; the text is kept for step_result() to report when the
    // connection then closes.
    if (rc != 0) {
        c->last_error_ = std::string("the broker refused: ") + mosquitto_connack_string(rc);
        return;
    }
    // Set before the rest, as publish() and pump() test connected(): metrics published from
    // on_connected_ would otherwise be refused.
    c->set_state("connected");
    ++c->connects_;
    c->last_error_.clear();
    c->backoff_.reset();
    log_line("broker %s: connected", c->cfg_.url_text.c_str());
    for (const auto &[pattern, qos] : c->subscriptions_)
        mosquitto_subscribe(c->mosq_, nullptr, pattern.c_str(), qos);
    if (c->on_connected_) c->on_connected_();
    c->pump();
}

// Nothing is done here: a broken link shows in the return codes that step_result() gets.
void MqttClient::disconnect_cb(mosquitto *, void *, int) {}

void MqttClient::publish_cb(mosquitto *, void *self, int) {
    auto *c = static_cast<MqttClient *>(self);
    // lost() sets the count to 0, yet the library may still report messages from before. Without
    // the test the unsigned count would wrap to a huge value and pump() would send nothing more.
    if (c->in_library_) --c->in_library_;
    // Room in the library: more can go. Posted, as the library is inside a step now.
    asio::post(c->io_, [c, alive = c->alive_] {
        if (*alive) c->pump();
    });
}

// The payload is copied by its length, as it need not end in a zero byte and the library frees the
// message after the callback.
void MqttClient::message_cb(mosquitto *, void *self, const mosquitto_message *msg) {
    auto *c = static_cast<MqttClient *>(self);
    if (!c->on_message_ || !msg->topic) return;
    std::string payload;  // an empty message has no payload pointer
    if (msg->payload && msg->payloadlen > 0)
        payload.assign(static_cast<const char *>(msg->payload),
                       static_cast<size_t>(msg->payloadlen));
    c->on_message_(msg->topic, payload);
}

// Runs inside the library call that failed, so the text is there when that call returns.
void MqttClient::log_cb(mosquitto *, void *self, int level, const char *text) {
    if (level & MOSQ_LOG_ERR) static_cast<MqttClient *>(self)->last_log_error_ = text;
}

}  // namespace matd
