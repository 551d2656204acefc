// The broker link's configuration from matd's options: the board's name (default: the host
// name, checked as a topic level), the password file (readable by matd's user only), the
// TLS files, the client id and the last will.
#ifndef MATD_MQTT_SETUP_H
#define MATD_MQTT_SETUP_H

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "mqtt_client.h"
#include "options.h"

namespace matd {

bool mqtt_config(const Options &opt, const std::string &version, MqttConfig &cfg,
                 std::string &board, std::string &error);
// The link as /api/info shows it.
nlohmann::json link_json(const MqttLinkState &s, const std::string &board);

}  // namespace matd

#endif
