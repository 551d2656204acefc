/*
 * Turns the parsed options into what the broker client needs to connect, and the link's state into
 * JSON. mqtt_config fills cfg step by step and stops at the first failure with the reason in
 * error, so after a false return cfg may be partly filled. A board gets a last will, a fleet view
 * none.
 */
#include "mqtt_setup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "iso_time.h"
#include "json_view.h"
#include "mqtt_publisher.h"

namespace matd {

namespace {

bool read_password(const std::string &path, std::string &password, std::string &error) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return error = "cannot read the broker password file " + path + ": " + strerror(errno),
               false;
    if (st.st_mode & (S_IRWXG | S_IRWXO))
        return error = "the broker password file " + path +
                       " must be readable by matd's user only (chmod 600)",
               false;
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    if (!in) return error = "cannot read the broker password file " + path, false;
    password = ss.str();
    // Editors end a file with a line break, which would otherwise count as part of the password.
    // Blanks stay.
    while (!password.empty() && (password.back() == '\n' || password.back() == '\r'))
        password.pop_back();
    if (password.empty()) return error = "the broker password file " + path + " is empty", false;
    return true;
}

}  // namespace

bool mqtt_config(const Options &opt, const std::string &version, MqttConfig &cfg,
                 std::string &board, std::string &error) {
    const std::string &url = opt.fleet_url.empty() ? opt.mqtt_url : opt.fleet_url;
    if (!parse_broker_url(url, cfg.url, error)) return false;
    cfg.url_text = url;
    board = opt.board;
    if (board.empty()) {
        // One byte less than the zeroed buffer is offered, so the name ends in a null byte even
        // when it is cut short.
        char host[256] = {};
        if (gethostname(host, sizeof host - 1) != 0)
            return error = std::string("cannot read the host name: ") + strerror(errno), false;
        board = host;
        // Only the first label is kept: "mat1.lab.local" becomes "mat1". A name given with --board
        // keeps its dots.
        if (size_t dot = board.find('.'); dot != std::string::npos) board.resize(dot);
        if (!safe_topic_level(board))
            return error = "the host name is no safe topic level: give --board NAME", false;
    }
    if (!opt.mqtt_password_file.empty() &&
        !read_password(opt.mqtt_password_file, cfg.password, error))
        return false;
    cfg.ca_file = opt.mqtt_ca;
    cfg.cert_file = opt.mqtt_cert;
    cfg.key_file = opt.mqtt_key;
    // A broker ends the older connection when a second one brings the same client id; the process
    // id keeps fleet views on one host apart.
    if (!opt.fleet_url.empty()) {
        // A fleet view leaves no will, and several may watch one broker.
        cfg.client_id = "matd-fleet-" + board + "-" + std::to_string(getpid());
        return true;
    }
    cfg.client_id = "matd-" + board;
    BoardTopics t{board};
    // Sent by the broker when the link breaks without a goodbye. Retained, so that later
    // subscribers also see the board offline.
    cfg.will = OutMessage{t.status(), MqttPublisher::status_payload(false, 0, version), 1, true,
                          OutKind::STATE};
    return true;
}

nlohmann::json link_json(const MqttLinkState &s, const std::string &board) {
    // A zero time and an empty error text become null.
    return json{{"url", s.url},
                {"board", board},
                {"state", s.state},
                {"since", s.since_wall_us ? json(iso_utc(s.since_wall_us)) : json(nullptr)},
                {"last_error", s.last_error.empty() ? json(nullptr) : json(s.last_error)},
                {"connects", s.connects},
                {"queued", s.queued},
                {"dropped", s.dropped}};
}

}  // namespace matd
