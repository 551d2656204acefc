// The board on the broker: an observer of the board (as the stream hub is) that publishes its
// presence, each mat's state, metrics at a set rate, images when asked and the recordings'
// events under mattools/v1/BOARD/ (docs/mqtt.md), and, when allowed, takes commands from the
// board's command topic through the API's own handlers, publishing each reply back.
#ifndef MATD_MQTT_PUBLISHER_H
#define MATD_MQTT_PUBLISHER_H

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "board.h"
#include "mqtt_client.h"
#include "mqtt_topics.h"
#include "recordings.h"

namespace matd {

class Api;

struct PublisherConfig {
    std::string board;
    unsigned metrics_per_s = 5;  // 0: none
    unsigned images_every = 0;   // 0: none, 1: all, N: every Nth of each mat
    bool commands = false;
    std::string version;
};

class MqttPublisher : public BoardObserver {
  public:
    // rec: null without recordings; api and token: how commands are carried out (api null:
    // no commands).
    MqttPublisher(boost::asio::io_context &io, Board &board, MqttClient &client,
                  PublisherConfig cfg, Recordings *rec, Api *api, std::string token);
    // The board's status payload ("online" with the time, or the will's "offline").
    static std::string status_payload(bool online, uint64_t wall_us, const std::string &version);
    // The goodbye: the board offline, retained.
    OutMessage offline_message() const;
    void stop();

    void on_image(const Mat &m, const std::shared_ptr<const Image> &img) override;
    void on_mat_changed(const Mat &m) override;
    void on_reply(const Mat &m, const Reply &r) override;

  private:
    struct Seen {
        uint64_t images = 0;       // images heard of, for every Nth
        uint64_t metrics_seq = 0;  // the seq of the last image whose metrics went out
        std::optional<std::string> recording;
    };
    void republish();
    void publish_state(const Mat &m);
    void publish_metrics();
    void command(const std::string &payload);
    void recording_event(const char *event, const std::string &id, const std::string &mat);
    bool topic_ok(const Mat &m);
    void tick();

    Board &board_;
    MqttClient &client_;
    PublisherConfig cfg_;
    BoardTopics topics_;
    Recordings *rec_;
    Api *api_;
    std::string token_;
    boost::asio::steady_timer timer_;
    std::map<std::string, Seen> seen_;
    std::set<std::string> unsafe_logged_;
    uint64_t online_since_us_ = 0;
};

}  // namespace matd

#endif
