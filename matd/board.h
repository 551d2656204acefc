// Every mat matd knows of, by name, and the observers that want to hear about them (the
// streaming clients, the recorder). Pure: no system calls.
//
// Notification runs one way: a mat that changes tells the board (Mat::touch), the board notes
// it and asks to be flushed (the wake callback; matd posts a flush to its event loop), and the
// flush announces each changed mat once to every observer, with its state as it is then. So
// several changes in one turn of the loop make one announcement, and nobody but the board calls
// the observers. Observers are called in the order they were added: one that changes a mat
// while hearing of it (the recorder stopping a gone mat's recording) is added before those that
// show it, which then see the change in the same announcement.
#ifndef MATD_BOARD_H
#define MATD_BOARD_H

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "mat.h"

namespace matd {

class BoardObserver {
  public:
    virtual ~BoardObserver() = default;
    virtual void on_image(const Mat &m, const std::shared_ptr<const Image> &img) = 0;
    virtual void on_mat_changed(const Mat &m) = 0;
    // A console line of the mat, as it comes.
    virtual void on_reply(const Mat &, const Reply &) {}
    // After a flush that announced at least one mat.
    virtual void on_changes_done() {}
};

class Board : private MatWatcher {
  public:
    static constexpr size_t MAX_MATS = 64;

    // max_mats: more for a fleet view, which holds the mats of many boards.
    explicit Board(uint16_t threshold, const matimage::Calibration *cal = nullptr,
                   size_t max_mats = MAX_MATS)
        : threshold_(threshold), cal_(cal), max_mats_(max_mats) {}
    Board(const Board &) = delete;
    Board &operator=(const Board &) = delete;

    // The mat of that name, created (probing) when new; null when the board is full.
    Mat *add(const MatInfo &info);
    Mat *find(const std::string &name);
    const matimage::Calibration *calibration() const { return cal_; }
    const Mat *find(const std::string &name) const;
    const std::map<std::string, std::unique_ptr<Mat>> &mats() const { return mats_; }

    void add_observer(BoardObserver *o) { observers_.push_back(o); }
    // Called once when a change waits for flush() (again after each flush).
    void set_wake(std::function<void()> wake) { wake_ = std::move(wake); }
    // How each image's text is made (matd: its JSON).
    void set_image_text(ImageText text) { image_text_ = std::move(text); }

    // An image from the mat's padstream into the mat, and to the observers once shown.
    std::shared_ptr<const Image> add_image(Mat &m, const matimage::Frame &raw,
                                           matimage::Layout layout, uint64_t mono_us,
                                           uint64_t wall_us);
    // Announces every mat changed since the last flush, once each.
    void flush();
    bool changes_waiting() const { return !dirty_.empty(); }

  private:
    void touched(const Mat &m) override;
    void replied(const Mat &m, const Reply &r) override;

    uint16_t threshold_;
    const matimage::Calibration *cal_;
    size_t max_mats_;
    std::map<std::string, std::unique_ptr<Mat>> mats_;
    std::vector<BoardObserver *> observers_;
    std::function<void()> wake_;
    ImageText image_text_;
    std::set<std::string> dirty_;
    std::map<std::string, uint64_t> announced_;  // the generation each mat was last announced at
};

}  // namespace matd

#endif
