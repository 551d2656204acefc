// The broker side's names and limits, apart from the wire: the broker URL, the topic tree under
// mattools/v1/ (docs/mqtt.md), and which names are safe as one topic level. Pure.
#ifndef MATD_MQTT_TOPICS_H
#define MATD_MQTT_TOPICS_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace matd {

constexpr const char *MQTT_ROOT = "mattools/v1";

// mqtt://[user@]host[:port] or mqtts://[user@]host[:port] (ports 1883 and 8883 by default).
struct BrokerUrl {
    bool tls = false;
    std::string user, host;
    uint16_t port = 0;
};
bool parse_broker_url(const std::string &url, BrokerUrl &out, std::string &error);

// A name that may stand as one topic level: 1 to 64 bytes of letters, digits, '-', '_' and '.',
// not starting with '.' (no '/', '+', '#', blank or control byte can slip into the tree).
bool safe_topic_level(std::string_view name);

// The topics of one board.
struct BoardTopics {
    std::string board;
    std::string status() const { return base() + "/status"; }
    std::string mat(std::string_view m, std::string_view leaf) const {
        return base() + "/mats/" + std::string(m) + "/" + std::string(leaf);
    }
    std::string recordings() const { return base() + "/recordings"; }
    std::string command() const { return base() + "/command"; }
    std::string command_reply() const { return base() + "/command/reply"; }
    std::string base() const { return std::string(MQTT_ROOT) + "/" + board; }
};

// A topic of the tree taken apart: its board, its mat (empty for the board's own topics) and
// its leaf ("status", "state", "metrics", "image", "console", "recordings", "command", ...).
struct TopicParts {
    std::string board, mat, leaf;
};
std::optional<TopicParts> split_topic(std::string_view topic);

}  // namespace matd

#endif
