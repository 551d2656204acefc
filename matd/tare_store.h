// Tares kept across matd's restarts: each mat's baseline in effect is written to
// STATE_DIR/tares/NAME when it changes (removed when it is cleared) and given back to the mat
// of that name when matd first sees it. A replug keeps the mat, and with it its tare, anyway.
// The shell around tare_file.h: files are written whole (a temporary file renamed).
#ifndef MATD_TARE_STORE_H
#define MATD_TARE_STORE_H

#include <map>
#include <string>

#include "board.h"

namespace matd {

class TareStore : public BoardObserver {
  public:
    // state_dir: matd's state directory (created when missing, with its parent present).
    // Without one that matd may write in, tares are not kept (logged once).
    TareStore(const std::string &state_dir, Board &board);
    bool usable() const { return usable_; }

    // The mat's kept tare, if there is one, put in effect.
    void restore(Mat &m);

    void on_image(const Mat &m, const std::shared_ptr<const Image> &) override { sync(m); }
    void on_mat_changed(const Mat &m) override { sync(m); }

  private:
    void sync(const Mat &m);
    std::string path(const std::string &mat) const { return dir_ + "/" + mat; }

    std::string dir_;
    bool usable_ = false;
    std::map<std::string, uint64_t> seen_;  // tare_version each mat's file shows
};

}  // namespace matd

#endif
