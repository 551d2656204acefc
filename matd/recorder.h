// Recordings: per mat, in padview's record format, under --record-dir.
#ifndef MATD_RECORDER_H
#define MATD_RECORDER_H

#include <nlohmann/json.hpp>
#include <string>

#include "api.h"
#include "board.h"
#include "options.h"

namespace matd {

class Recorder : public BoardObserver {
  public:
    Recorder(const Options &opt, Board &board);
    ~Recorder() override;
    bool ok(std::string &error) const;

    ApiReply request(Mat &m, const nlohmann::json &body);
    ApiReply get(const std::string &sub, const std::string &query);
    void close_all();

    void on_image(const Mat &m, const std::shared_ptr<const Image> &img) override;
    void on_mat_changed(const Mat &m) override;

  private:
    std::string dir_, error_;
};

}  // namespace matd

#endif
