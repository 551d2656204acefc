// A broker link on matd's one event loop: libmosquitto's client with its socket watched by
// Asio and its read, write and housekeeping steps called from the loop (no thread of its own).
// The link reconnects by itself with a growing pause (Backoff), keeps what waits to be sent in
// a bounded OutQueue, and hands at most a few messages at a time to the library, so the
// library's own queue stays small too. Nothing here blocks the loop but the name look-up of
// the broker's host at a connect.
#ifndef MATD_MQTT_CLIENT_H
#define MATD_MQTT_CLIENT_H

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backoff.h"
#include "mqtt_queue.h"
#include "mqtt_topics.h"

struct mosquitto;
struct mosquitto_message;

namespace matd {

struct MqttConfig {
    BrokerUrl url;
    std::string url_text;                      // as given, for the log and /api/info
    std::string client_id;                     // unique per broker
    std::string password;                      // empty: none
    std::string ca_file, cert_file, key_file;  // TLS; the CA is required for mqtts://
    int keepalive_s = 10;
    std::optional<OutMessage> will;  // the last will (retained, QoS 1)
};

// What /api/info shows of the link.
struct MqttLinkState {
    std::string url, state;  // "connecting", "connected", "down"
    uint64_t since_wall_us = 0;
    std::string last_error;
    uint64_t connects = 0;  // successful connects so far
    size_t queued = 0;
    uint64_t dropped = 0;
};

class MqttClient {
  public:
    static constexpr size_t MAX_IN_LIBRARY = 32;  // messages handed to the library, not yet out

    using Connected = std::function<void()>;
    using Message = std::function<void(const std::string &topic, const std::string &payload)>;

    MqttClient(boost::asio::io_context &io, MqttConfig cfg);
    ~MqttClient();
    MqttClient(const MqttClient &) = delete;
    MqttClient &operator=(const MqttClient &) = delete;

    // Sets the library up (TLS files, credentials, will); false with why when it cannot.
    bool setup(std::string &error);
    void start();
    // A clean goodbye: these last messages, then DISCONNECT (the will is not sent).
    void stop(std::vector<OutMessage> last = {});

    void on_connected(Connected fn) { on_connected_ = std::move(fn); }
    void on_message(Message fn) { on_message_ = std::move(fn); }
    // Subscribed now (when connected) and again after every connect.
    void subscribe(const std::string &pattern, int qos);
    // Queued, and sent when the link is up; false when the queue dropped it.
    bool publish(OutMessage m);
    bool connected() const { return state_ == "connected"; }
    MqttLinkState link_state() const;

  private:
    static void connect_cb(mosquitto *, void *self, int rc);
    static void disconnect_cb(mosquitto *, void *self, int rc);
    static void publish_cb(mosquitto *, void *self, int mid);
    static void message_cb(mosquitto *, void *self, const mosquitto_message *msg);
    static void log_cb(mosquitto *, void *self, int level, const char *text);

    void connect();
    void watch_socket();
    void arm_read();
    void arm_write();
    void tick();
    void step_result(int rc, const char *step);
    void lost(const std::string &why);
    void retry_later();
    void pump();
    void set_state(const char *s);

    boost::asio::io_context &io_;
    MqttConfig cfg_;
    mosquitto *mosq_ = nullptr;
    std::unique_ptr<boost::asio::posix::stream_descriptor> sock_;
    boost::asio::steady_timer misc_timer_, retry_timer_;
    bool reading_ = false, writing_ = false, stopping_ = false;
    std::string state_ = "down";
    uint64_t since_wall_us_ = 0, connects_ = 0, connect_began_us_ = 0;
    std::string last_error_, last_log_error_;
    Backoff backoff_;
    OutQueue queue_;
    size_t in_library_ = 0;
    std::vector<std::pair<std::string, int>> subscriptions_;
    Connected on_connected_;
    Message on_message_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace matd

#endif
