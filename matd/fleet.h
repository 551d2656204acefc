// The fleet view: no mats of its own, the mats of every board on the broker. It subscribes to
// mattools/v1/ and feeds what the boards publish into a board of its own, each remote mat named
// BOARD/MAT (its phase and kind from the retained state, its images from the image topic), so
// the same HTTP API, event streams and web view serve them. Commands go back to the boards over
// the broker only when allowed; else the fleet is read-only.
#ifndef MATD_FLEET_H
#define MATD_FLEET_H

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "board.h"
#include "mat_control.h"
#include "mqtt_client.h"
#include "mqtt_topics.h"

namespace matd {

class Fleet : public MatControl {
  public:
    static constexpr size_t MAX_BOARDS = 256;
    static constexpr size_t MAX_MATS = 512;

    Fleet(Board &board, MqttClient &client, bool commands);

    // A message of the tree (the client's message callback).
    void on_message(const std::string &topic, const std::string &payload);
    // GET /api/boards: every board, online or offline since when, its mats.
    nlohmann::json boards_json(uint64_t mono_us) const;
    // A command line for BOARD/MAT: published to the board's command topic when allowed.
    bool send_line(const std::string &mat, std::string_view line, std::string &why) override;
    // The fleet's own name of a board's mat, and back.
    static std::string mat_name(const std::string &board, const std::string &mat) {
        return board + "/" + mat;
    }

  private:
    struct RemoteMat {
        nlohmann::json state;             // as the board published it
        std::optional<uint64_t> seen_us;  // monotonic, when an image or metrics last came
    };
    struct RemoteBoard {
        bool online = false;
        uint64_t since_wall_us = 0;
        std::string version;
        std::map<std::string, RemoteMat> mats;
    };
    RemoteBoard *board_of(const std::string &name);
    void take(const TopicParts &t, const nlohmann::json &j);
    void on_status(const std::string &board, const nlohmann::json &j);
    void on_state(const std::string &board, const std::string &mat, const nlohmann::json &j);
    void on_image(const std::string &board, const std::string &mat, const nlohmann::json &j);
    void on_console(const std::string &board, const std::string &mat, const nlohmann::json &j);

    Board &board_;
    MqttClient &client_;
    bool commands_;
    std::map<std::string, RemoteBoard> boards_;
    uint64_t command_seq_ = 0;
    std::string pending_image_;  // the board's image JSON for the image being added
};

}  // namespace matd

#endif
