// Images and state fanned out to the event-stream clients.
#include "http_server.h"
#include "json_view.h"
#include "log.h"
#include "sse_client.h"

namespace matd {

namespace asio = boost::asio;

namespace {

std::shared_ptr<const std::string> sse(const char *event, const std::string &data,
                                       uint64_t id = 0) {
    std::string s = std::string("event: ") + event + "\n";
    if (id) s += "id: " + std::to_string(id) + "\n";
    s += "data: " + data + "\n\n";
    return std::make_shared<const std::string>(std::move(s));
}

// A console line carries no id: the stream's Last-Event-ID stays the seq of its last image.
std::shared_ptr<const std::string> reply_event(const Reply &r) {
    return sse("reply", dump(reply_json(r)));
}

}  // namespace

StreamHub::StreamHub(asio::io_context &io, Board &board) : board_(board), timer_(io) {
    board_.add_observer(this);
    tick();
}

void StreamHub::tick() {
    timer_.expires_after(std::chrono::seconds(1));
    timer_.async_wait([this](const boost::system::error_code &ec) {
        if (ec) return;
        clients_.remove_if([](const std::shared_ptr<SseClient> &c) { return !c->open(); });
        // Counts, rates and ages move with time alone: each mat's clients get its state once a
        // second, the clients of all mats one list.
        for (const auto &[name, m] : board_.mats())
            push_state(*m);
        push_mats();
        tick();
    });
}

std::shared_ptr<const std::string> StreamHub::state_event(const Mat &m) {
    return sse("state", dump(mat_json(m, mono_us())));
}

std::shared_ptr<const std::string> StreamHub::mats_event() {
    return sse("mats", dump(mats_json(board_, mono_us())));
}

void StreamHub::push_mats() {
    std::shared_ptr<const std::string> ev;
    for (auto &c : clients_)
        if (c->mat().empty()) c->push(ev ? ev : (ev = mats_event()), false);
}

void StreamHub::on_image(const Mat &m, const std::shared_ptr<const Image> &img) {
    std::shared_ptr<const std::string> ev;
    for (auto &c : clients_)
        if (c->mat() == m.info().name)
            c->push_image(ev ? ev : (ev = sse("image", *img->json, img->seq)));
}

void StreamHub::push_state(const Mat &m) {
    std::shared_ptr<const std::string> ev;
    for (auto &c : clients_)
        if (c->mat() == m.info().name) c->push(ev ? ev : (ev = state_event(m)), false);
}

void StreamHub::on_mat_changed(const Mat &m) {
    push_state(m);
}

void StreamHub::on_changes_done() {
    push_mats();
}

void StreamHub::on_reply(const Mat &m, const Reply &r) {
    std::shared_ptr<const std::string> ev;
    for (auto &c : clients_)
        if (c->mat() == m.info().name) c->push(ev ? ev : (ev = reply_event(r)), false);
}

void StreamHub::add(const std::shared_ptr<SseClient> &c, const StreamStart &start) {
    clients_.push_back(c);
    c->push(std::make_shared<const std::string>("retry: 2000\n\n"), false);
    if (c->mat().empty()) return c->push(mats_event(), false);
    const Mat *m = board_.find(c->mat());
    if (!m) return;
    c->push(state_event(*m), false);
    if (start.replies_after)
        for (const Reply &r : m->replies_after(*start.replies_after))
            c->push(reply_event(r), false);
    bool replay = start.replay;
    uint64_t after = start.after;
    // A client that names the last image it has (Last-Event-ID, as a reconnecting EventSource
    // does) gets the ones it missed, as far as the ring holds them; others the latest one.
    std::vector<std::shared_ptr<const Image>> imgs;
    if (replay)
        imgs = m->images_after(after);
    else if (auto last = m->latest())
        imgs.push_back(last);
    std::vector<std::shared_ptr<const std::string>> evs;
    for (const auto &img : imgs)
        evs.push_back(sse("image", *img->json, img->seq));
    c->replay(std::move(evs));
}

void StreamHub::close_all() {
    timer_.cancel();
    for (auto &c : clients_)
        c->close();
    clients_.clear();
}

}  // namespace matd
