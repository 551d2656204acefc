/*
 * Publishes what the board's mats do to the broker and turns commands from the broker into API
 * requests. State, images and console lines go out as the board reports them, while metrics are
 * sampled by a timer, so their rate does not follow the images'. seen_ remembers per mat what was
 * last told: the recording, the image count and the seq of the last metrics. State and status are
 * retained and published again at every connect; the rest is sent once.
 */
#include "mqtt_publisher.h"

#include "api.h"
#include "iso_time.h"
#include "json_view.h"
#include "log.h"

namespace matd {

namespace asio = boost::asio;

// The board and the client keep hold of this object through the observer and the callbacks, so it
// has to outlive their calls.
MqttPublisher::MqttPublisher(asio::io_context &io, Board &board, MqttClient &client,
                             PublisherConfig cfg, Recordings *rec, Api *api, std::string token)
    : board_(board),
      client_(client),
      cfg_(std::move(cfg)),
      topics_{cfg_.board},
      rec_(rec),
      api_(api),
      token_(std::move(token)),
      timer_(io) {
    board_.add_observer(this);
    // Taken once, so that "since" stays the same over reconnects.
    online_since_us_ = wall_us();
    client_.on_connected([this] { republish(); });
    if (cfg_.commands && api_) {
        client_.on_message([this](const std::string &topic, const std::string &payload) {
            if (topic == topics_.command()) command(payload);
        });
        client_.subscribe(topics_.command(), 1);
    }
    // A rate of 0 turns metrics off, and tick() must not run then, as it divides by the rate.
    if (cfg_.metrics_per_s) tick();
}

// A wall_us of 0 or an empty version leaves its field out.
std::string MqttPublisher::status_payload(bool online, uint64_t wall_us,
                                          const std::string &version) {
    json j{{"state", online ? "online" : "offline"}};
    if (wall_us) j["since"] = iso_utc(wall_us);
    if (!version.empty()) j["version"] = version;
    return dump(j);
}

// Retained on the same topic as the online status, so it takes that one's place at the broker. Its
// "since" is the moment this message is built.
OutMessage MqttPublisher::offline_message() const {
    return OutMessage{topics_.status(), status_payload(false, wall_us(), cfg_.version), 1, true,
                      OutKind::STATE};
}

void MqttPublisher::stop() {
    timer_.cancel();
}

// insert() tells whether the name is new to the set, so a refused name is logged once and not at
// every image.
bool MqttPublisher::topic_ok(const Mat &m) {
    if (safe_topic_level(m.info().name)) return true;
    if (unsafe_logged_.insert(m.info().name).second)
        log_line("broker: the mat's name is no safe topic level: not published");
    return false;
}

// After every connect the retained state is published again: the broker may have lost it.
void MqttPublisher::republish() {
    client_.publish(OutMessage{topics_.status(),
                               status_payload(true, online_since_us_, cfg_.version), 1, true,
                               OutKind::STATE});
    for (const auto &[name, m] : board_.mats())
        publish_state(*m);
}

// The whole state goes out each time, not the difference, so a late subscriber needs only the one
// retained message.
void MqttPublisher::publish_state(const Mat &m) {
    if (!topic_ok(m)) return;
    client_.publish(OutMessage{topics_.mat(m.info().name, "state"), dump(mat_json(m, mono_us())), 1,
                               true, OutKind::STATE});
}

// A change from recording A straight to B gives "finished" A, then "started" B; an unchanged id
// gives no event. The events are not held to topic_ok(), as the mat's name stands in the payload
// and not in the topic.
void MqttPublisher::on_mat_changed(const Mat &m) {
    publish_state(m);
    Seen &s = seen_[m.info().name];
    if (s.recording != m.recording_id) {
        if (s.recording) recording_event("finished", *s.recording, m.info().name);
        if (m.recording_id) recording_event("started", *m.recording_id, m.info().name);
        s.recording = m.recording_id;
    }
}

void MqttPublisher::recording_event(const char *event, const std::string &id,
                                    const std::string &mat) {
    json j{{"event", event}, {"id", id}, {"mat", mat}, {"time", iso_utc(wall_us())}};
    // The totals are added only to a finished recording that the list still holds; otherwise the
    // event goes out without them.
    if (rec_ && std::string_view(event) == "finished") {
        for (const RecordingInfo &r : rec_->list())
            if (r.id == id) {
                j["duration_s"] = r.duration_s;
                j["size_bytes"] = r.size_bytes;
                j["images"] = r.images;
                break;
            }
    }
    client_.publish(OutMessage{topics_.recordings(), dump(j), 1, false, OutKind::EVENT});
}

// The image's text must have been made already: img->json is sent as it is, and it is null in an
// Image that was given none.
void MqttPublisher::on_image(const Mat &m, const std::shared_ptr<const Image> &img) {
    if (!cfg_.images_every || !client_.connected() || !topic_ok(m)) return;
    Seen &s = seen_[m.info().name];
    // The count is taken before it is raised, so the first image goes out: with images_every 10
    // these are the 1st, 11th and 21st. Images that come while the link is down are not counted.
    if (s.images++ % cfg_.images_every != 0) return;
    client_.publish(
        OutMessage{topics_.mat(m.info().name, "image"), *img->json, 0, false, OutKind::IMAGE});
}

// Console lines are published only where commands are allowed. As events they are queued while the
// link is down, unlike images.
void MqttPublisher::on_reply(const Mat &m, const Reply &r) {
    if (!cfg_.commands || !topic_ok(m)) return;
    client_.publish(OutMessage{topics_.mat(m.info().name, "console"), dump(reply_json(r)), 1, false,
                               OutKind::EVENT});
}

void MqttPublisher::tick() {
    // Whole microseconds: a rate of 4 gives 250000, a rate of 3 gives 333333.
    timer_.expires_after(std::chrono::microseconds(1000000 / cfg_.metrics_per_s));
    timer_.async_wait([this](const boost::system::error_code &ec) {
        // stop() cancels the timer, which comes here with ec set and ends the chain.
        if (ec) return;
        publish_metrics();
        tick();
    });
}

// Each mat's latest metrics, when an image came since the last ones went out.
void MqttPublisher::publish_metrics() {
    // Tested before any seq is noted, or metrics would count as sent while the link is down.
    if (!client_.connected()) return;
    for (const auto &[name, m] : board_.mats()) {
        auto img = m->latest();
        if (!img || !topic_ok(*m)) continue;
        Seen &s = seen_[name];
        // Only the latest image counts: if seq went from 40 to 52 since the last tick, 52 goes out
        // and those between are passed over.
        if (img->seq == s.metrics_seq) continue;
        s.metrics_seq = img->seq;
        json j{{"mat", name},
               {"seq", img->seq},
               {"time_us", img->time_us},
               {"unit", matimage::unit_name(m->calibration())},
               {"fps", m->fps(mono_us())},
               {"metrics", metrics_json(img->metrics)}};
        client_.publish(
            OutMessage{topics_.mat(name, "metrics"), dump(j), 0, false, OutKind::METRICS});
    }
}

// {"id":..., "mat":NAME, "line":TEXT} | {"tare":FRAMES} | {"record":"start"|"stop", "name",
// "note"}: carried out by the API's handler of the same request, its answer published back.
void MqttPublisher::command(const std::string &payload) {
    json reply{{"id", nullptr}};
    // Answers with the id if it was read by then, else with null.
    auto fail = [&](unsigned status, const std::string &why) {
        reply["status"] = status;
        reply["body"] = error_json(why);
        client_.publish(OutMessage{topics_.command_reply(), dump(reply), 1, false, OutKind::EVENT});
    };
    // With exceptions off, broken JSON gives a discarded value, which is no object and so gets the
    // 400 below.
    json j = json::parse(payload, nullptr, false);
    if (!j.is_object()) return fail(400, "a command is a JSON object");
    if (j.contains("id")) reply["id"] = j["id"];
    auto mat = j.find("mat");
    // The name becomes part of the request path below, so it has to pass the same check as a name
    // used in a topic.
    if (mat == j.end() || !mat->is_string() || !safe_topic_level(mat->get<std::string>()))
        return fail(400, "mat must name a mat");
    ApiRequest req;
    req.method = "POST";
    req.target = "/api/mats/" + mat->get<std::string>();
    // The first key found decides: a command with both line and tare is sent as a line. The values
    // are passed on as they came, without a check of their type here.
    if (j.contains("line")) {
        req.target += "/command";
        req.body = dump(json{{"line", j["line"]}});
    } else if (j.contains("tare")) {
        req.target += "/tare";
        req.body = dump(json{{"frames", j["tare"]}});
    } else if (j.contains("record")) {
        req.target += "/recording";
        json b{{"action", j["record"]}};
        // Only these two are copied; other keys of the command are left out of the request.
        for (const char *k : {"name", "note"})
            if (j.contains(k)) b[k] = j[k];
        req.body = dump(b);
    } else {
        return fail(400, "a command has line, tare or record");
    }
    req.content_type = "application/json";
    req.peer = "broker";  // what the audit line names as the command's origin
    // The request carries the token as an HTTP client's would.
    if (!token_.empty()) req.authorization = "Bearer " + token_;
    // A direct call, so the answer is complete when it returns and can be published at once.
    ApiReply r = api_->handle(req);
    log_line("broker: command for %s: %u", mat->get<std::string>().c_str(), r.status);
    reply["status"] = r.status;
    json body = json::parse(r.body, nullptr, false);
    // A body that is no JSON becomes null, since a discarded value would make the published answer
    // invalid JSON.
    reply["body"] = body.is_discarded() ? json(nullptr) : body;
    client_.publish(OutMessage{topics_.command_reply(), dump(reply), 1, false, OutKind::EVENT});
}

}  // namespace matd
