/*
 * Mirrors the mats of many boards into one local Board from what arrives on the broker's topics.
 * The constructor hooks the image text and subscribes; from then on each message goes through
 * on_message and take to the handler for its topic, which updates boards_ and the Board behind the
 * HTTP API. A mat enters only by its state message, so images, console lines and metrics for an
 * unknown mat are dropped. An offline status overrides whatever phase a board's mats last
 * reported. Commands take the other way, through send_line, and only to a board that is online.
 */
#include "fleet.h"

#include "iso_time.h"
#include "json_view.h"
#include "log.h"

namespace matd {

namespace {

// Gives nullopt for a name that matches none of the listed phases; on_state then leaves the mat's
// phase alone unless the board is offline.
std::optional<Phase> phase_of(const std::string &s) {
    for (Phase p : {Phase::PROBING, Phase::STREAMING, Phase::STALLED, Phase::GONE, Phase::FAILED})
        if (s == phase_name(p)) return p;
    return std::nullopt;
}

// A missing key and a value that is not a string both give the empty text, so callers compare with
// the one word they care about: no "protocol" at all counts as binary, because "" is not "ascii".
std::string text_of(const json &j, const char *key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A whole number of the board's JSON, or fallback when it has none there (null, a text...).
template <typename T>
T number_of(const json &j, const char *key, T fallback) {
    // Only integers pass: 9600 is taken, while 9600.0 or "9600" gives the fallback.
    auto it = j.find(key);
    if (it == j.end() || !it->is_number_integer()) return fallback;
    return it->get<T>();
}

}  // namespace

Fleet::Fleet(Board &board, MqttClient &client, bool commands)
    : board_(board), client_(client), commands_(commands) {
    // Reads pending_image_, which on_image fills only around its add_image call. At any other time
    // it is empty, the parse yields no object, and the text is built from the image itself. The
    // board's own number survives as board_seq, since seq becomes the fleet's count.
    board_.set_image_text([this](const std::string &name, const Image &img) {
        // The board's own JSON, named and numbered as the fleet serves it.
        json j = json::parse(pending_image_, nullptr, false);
        if (!j.is_object()) return image_json(name, img);
        j["board_seq"] = j.contains("seq") ? j["seq"] : json(nullptr);
        j["mat"] = name;
        j["seq"] = img.seq;
        return dump(j);
    });
    client_.on_message([this](const std::string &topic, const std::string &payload) {
        on_message(topic, payload);
    });
    for (const char *leaf :
         {"+/status", "+/mats/+/state", "+/mats/+/image", "+/mats/+/metrics", "+/mats/+/console"})
        client_.subscribe(std::string(MQTT_ROOT) + "/" + leaf, 1);
}

Fleet::RemoteBoard *Fleet::board_of(const std::string &name) {
    // Finds or creates the entry. A known board is still found when the table is full; only a new
    // name gets null then, so every caller must check. Map nodes do not move, so the pointer stays
    // good while other boards are added.
    auto it = boards_.find(name);
    if (it != boards_.end()) return &it->second;
    if (boards_.size() >= MAX_BOARDS) return nullptr;
    return &boards_[name];
}

void Fleet::on_message(const std::string &topic, const std::string &payload) {
    auto t = split_topic(topic);
    if (!t) return;
    // Parsing without exceptions turns broken JSON into a discarded value, which the object check
    // drops together with arrays and bare numbers. The handlers may therefore rely on getting an
    // object.
    json j = json::parse(payload, nullptr, false);
    if (!j.is_object()) return;
    // What a board publishes is outside input: a value of a kind not looked for drops the
    // message, never the fleet.
    try {
        take(*t, j);
    } catch (const json::exception &e) {
        log_line("broker: %s dropped: %s", topic.c_str(), e.what());
    }
}

void Fleet::take(const TopicParts &tp, const json &j) {
    const TopicParts *t = &tp;
    // A topic without a mat concerns the board itself; status is the one such leaf handled.
    // Metrics only refresh the time a known mat was last heard from, their figures are not kept.
    if (t->mat.empty()) {
        if (t->leaf == "status") on_status(t->board, j);
        return;
    }
    if (t->leaf == "state")
        on_state(t->board, t->mat, j);
    else if (t->leaf == "image")
        on_image(t->board, t->mat, j);
    else if (t->leaf == "console")
        on_console(t->board, t->mat, j);
    else if (t->leaf == "metrics")
        if (RemoteBoard *b = board_of(t->board); b && b->mats.count(t->mat))
            b->mats[t->mat].seen_us = mono_us();
}

void Fleet::on_status(const std::string &name, const json &j) {
    RemoteBoard *b = board_of(name);
    if (!b) return;
    bool online = text_of(j, "state") == "online";
    // The time moves only when the state flips, or at the first status, when it is still 0. A
    // repeated "online" keeps the old start, so since tells how long the present state has lasted.
    if (online != b->online || !b->since_wall_us) b->since_wall_us = wall_us();
    b->online = online;
    b->version = text_of(j, "version");
    if (online) return;
    // The board is gone: so are its mats, until it says otherwise.
    for (auto &[m, rm] : b->mats)
        if (Mat *fm = board_.find(mat_name(name, m)))
            fm->set_phase(Phase::GONE, "the board is offline");
}

void Fleet::on_state(const std::string &bname, const std::string &mname, const json &j) {
    RemoteBoard *b = board_of(bname);
    // The limit holds for new mats only: with 512 mats on the board a known one still gets its
    // updates.
    if (!b || (!b->mats.count(mname) && board_.mats().size() >= MAX_MATS)) return;
    b->mats[mname].state = j;
    MatInfo info{mat_name(bname, mname), text_of(j, "type"), number_of(j, "speed", 0L),
                 text_of(j, "protocol") != "ascii"};
    Mat *m = board_.add(info);
    if (!m) return;
    auto p = phase_of(text_of(j, "state"));
    std::optional<std::string> reason;
    if (j.contains("reason") && j["reason"].is_string()) reason = j["reason"].get<std::string>();
    // A state message can arrive after the offline status, and must not bring the mat back to
    // life. since_wall_us is 0 until a first status has come, so a state that arrives before it is
    // taken as published, although online still has its default of false.
    if (!b->online && b->since_wall_us) {
        p = Phase::GONE;
        reason = "the board is offline";
    }
    // Setting the phase only on a difference keeps a repeated state message from counting as a
    // change.
    if (p && (*p != m->phase() || reason != m->reason())) m->set_phase(*p, reason);
}

void Fleet::on_image(const std::string &bname, const std::string &mname, const json &j) {
    RemoteBoard *b = board_of(bname);
    if (!b || !b->mats.count(mname)) return;  // its state comes first (retained)
    Mat *m = board_.find(mat_name(bname, mname));
    auto v = j.find("values");
    // An image is taken whole or not at all: a wrong number of cells, or one cell that is no
    // number, drops it before anything is stored.
    if (!m || v == j.end() || !v->is_array() || v->size() != matimage::CELLS) return;
    matimage::Frame f{};
    for (size_t i = 0; i < f.size(); ++i) {
        const json &x = (*v)[i];
        if (!x.is_number()) return;
        double d = x.get<double>();
        // Clamps to 16 bits and rounds to the nearest: -3 gives 0, 12.5 gives 13, 70000 gives
        // 65535. The clamp must come before the cast, which is undefined for a value out of range.
        f[i] = static_cast<uint16_t>(d < 0 ? 0 : d > 65535 ? 65535 : d + 0.5);
    }
    b->mats[mname].seen_us = mono_us();
    uint64_t time_us = number_of(j, "time_us", uint64_t{0});
    // Has to be set before add_image, for the image text hook reads it, and cleared after, so that
    // no later image is served with this one's JSON. A missing or zero time_us is replaced by the
    // time of arrival.
    pending_image_ = dump(j);
    board_.add_image(*m, f, matimage::Layout::A, mono_us(), time_us ? time_us : wall_us());
    pending_image_.clear();
}

void Fleet::on_console(const std::string &bname, const std::string &mname, const json &j) {
    Mat *m = board_.find(mat_name(bname, mname));
    if (!m) return;
    m->add_reply(text_of(j, "text"),
                 text_of(j, "kind") == "status" ? ReplyKind::STATUS : ReplyKind::REPLY);
}

// True means the command was handed to the broker client, not that the board has carried it out.
// On false, why holds the reason.
bool Fleet::send_line(const std::string &mat, std::string_view line, std::string &why) {
    if (!commands_)
        return why = "the fleet view is read-only (matd --fleet ... --mqtt-commands)", false;
    // The first slash divides the name: "barn/left" goes to board "barn" as mat "left". What
    // follows, further slashes included, is the mat's name.
    size_t slash = mat.find('/');
    if (slash == std::string::npos) return why = "no such mat", false;
    std::string board = mat.substr(0, slash);
    auto it = boards_.find(board);
    if (it == boards_.end() || !it->second.online) return why = "the board is offline", false;
    if (!client_.connected()) return why = "the broker is not connected", false;
    json cmd{{"id", "fleet-" + std::to_string(++command_seq_)},
             {"mat", mat.substr(slash + 1)},
             {"line", std::string(line)}};
    client_.publish(OutMessage{BoardTopics{board}.command(), dump(cmd), 1, false, OutKind::EVENT});
    return true;
}

json Fleet::boards_json(uint64_t now_us) const {
    json list = json::array();
    for (const auto &[name, b] : boards_) {
        json mats = json::array();
        for (const auto &[m, rm] : b.mats) {
            // A mat that boards_ knows but the Board does not is listed as "gone" with 0 images.
            const Mat *fm = board_.find(mat_name(name, m));
            json age = nullptr;
            // now_us must come from the same monotonic clock as seen_us: 2500000 microseconds
            // apart gives 2.5. Null until an image or metrics came.
            if (rm.seen_us) age = static_cast<double>(now_us - *rm.seen_us) / 1e6;
            mats.push_back(json{{"name", mat_name(name, m)},
                                {"mat", m},
                                {"state", fm ? phase_name(fm->phase()) : "gone"},
                                {"type", text_of(rm.state, "type")},
                                {"unit", rm.state.value("unit", json(nullptr))},
                                {"images", fm ? fm->images() : 0},
                                {"last_image_age_s", age}});
        }
        list.push_back(
            json{{"name", name},
                 {"state", b.online ? "online" : "offline"},
                 {"since", b.since_wall_us ? json(iso_utc(b.since_wall_us)) : json(nullptr)},
                 {"version", b.version},
                 {"mats", std::move(mats)}});
    }
    return json{{"boards", std::move(list)}, {"commands", commands_}};
}

}  // namespace matd
