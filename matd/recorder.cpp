#include "recorder.h"

#include "json_view.h"

namespace matd {

Recorder::Recorder(const Options &opt, Board &board) : dir_(opt.record_dir) {
    board.add_observer(this);
}
Recorder::~Recorder() = default;
bool Recorder::ok(std::string &error) const {
    error = error_;
    return error_.empty();
}
ApiReply Recorder::request(Mat &, const nlohmann::json &) {
    return error_reply(409, "recording is not available");
}
ApiReply Recorder::get(const std::string &sub, const std::string &) {
    if (sub.empty()) return json_reply(200, dump(json{{"recordings", json::array()}}));
    return error_reply(404, "no such recording");
}
void Recorder::close_all() {}
void Recorder::on_image(const Mat &, const std::shared_ptr<const Image> &) {}
void Recorder::on_mat_changed(const Mat &) {}

}  // namespace matd
