/*
 * Takes broker URLs and topics apart and decides which names may stand in a topic. Both parsers
 * check before they deliver: parse_broker_url writes out only on success, and split_topic returns
 * nothing for a topic outside the tree. safe_topic_level guards the board and mat names in it.
 */
#include "mqtt_topics.h"

#include <vector>

#include "parse_number.h"

namespace matd {

bool parse_broker_url(const std::string &url, BrokerUrl &out, std::string &error) {
    BrokerUrl u;
    std::string rest;
    if (url.rfind("mqtt://", 0) == 0) {
        rest = url.substr(7);
    } else if (url.rfind("mqtts://", 0) == 0) {
        rest = url.substr(8);
        u.tls = true;
    } else {
        error = "the broker's URL begins with mqtt:// or mqtts://, not " + url;
        return false;
    }
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    // The last '@' ends the user, so a user name may itself contain one.
    if (size_t at = rest.rfind('@'); at != std::string::npos) {
        u.user = rest.substr(0, at);
        rest = rest.substr(at + 1);
        if (u.user.empty() || u.user.find(':') != std::string::npos) {
            error = "the broker's URL names a user, never a password (--mqtt-password-file)";
            return false;
        }
    }
    u.port = u.tls ? 8883 : 1883;
    // For a bracketed address this is replaced below, since the last colon may lie inside the
    // brackets. From "[::1]:1884" the host is "::1" and the colon at 5 begins the port; "[::1]"
    // alone keeps the default port.
    size_t colon = rest.rfind(':');
    if (!rest.empty() && rest.front() == '[') {  // [v6 address]:port
        size_t close = rest.find(']');
        if (close == std::string::npos) return error = "bad broker address in " + url, false;
        u.host = rest.substr(1, close - 1);
        colon = rest.size() > close + 1 && rest[close + 1] == ':' ? close + 1 : std::string::npos;
    } else {
        u.host = rest.substr(0, colon);
    }
    if (colon != std::string::npos) {
        uint64_t p = 0;
        if (!mat::parse_number(rest.substr(colon + 1), p) || p == 0 || p > 65535)
            return error = "bad broker port in " + url, false;
        u.port = static_cast<uint16_t>(p);
    }
    // Also catches a path: of "host/x" the whole would be the host.
    if (u.host.empty() || u.host.find_first_of("/?# ") != std::string::npos)
        return error = "no broker host in " + url, false;
    out = u;
    return true;
}

bool safe_topic_level(std::string_view name) {
    if (name.empty() || name.size() > 64 || name.front() == '.') return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

std::optional<TopicParts> split_topic(std::string_view topic) {
    std::vector<std::string_view> parts;
    while (true) {
        // Empty levels are kept as empty parts, so "a//b" has three and a doubled slash shifts the
        // later ones.
        size_t slash = topic.find('/');
        parts.push_back(topic.substr(0, slash));
        if (slash == std::string_view::npos) break;
        topic.remove_prefix(slash + 1);
    }
    // mattools / v1 / board / leaf...   or   mattools / v1 / board / mats / mat / leaf
    if (parts.size() < 4 || parts[0] != "mattools" || parts[1] != "v1") return std::nullopt;
    if (!safe_topic_level(parts[2])) return std::nullopt;
    TopicParts t;
    t.board = parts[2];
    if (parts[3] == "mats") {
        if (parts.size() != 6 || !safe_topic_level(parts[4])) return std::nullopt;
        t.mat = parts[4];
        t.leaf = parts[5];
    } else {
        t.leaf = parts[3];
        // "mattools/v1/b1/command/reply" has five parts and gives the leaf "command/reply" with an
        // empty mat.
        for (size_t i = 4; i < parts.size(); ++i)
            t.leaf += "/" + std::string(parts[i]);
    }
    // A topic that ends in a slash right where its leaf should begin comes here.
    if (t.leaf.empty()) return std::nullopt;
    return t;
}

}  // namespace matd
