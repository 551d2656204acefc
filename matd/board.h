// Every mat matd knows of, by name, and the observers that want to hear about them (the
// streaming clients, the recorder). Pure: no system calls.
#ifndef MATD_BOARD_H
#define MATD_BOARD_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mat.h"

namespace matd {

class BoardObserver {
  public:
    virtual ~BoardObserver() = default;
    virtual void on_image(const Mat &m, const std::shared_ptr<const Image> &img) = 0;
    virtual void on_mat_changed(const Mat &m) = 0;
};

class Board {
  public:
    static constexpr size_t MAX_MATS = 64;

    explicit Board(uint16_t threshold, const matimage::Calibration *cal = nullptr)
        : threshold_(threshold), cal_(cal) {}

    // The mat of that name, created (probing) when new; null when the board is full.
    Mat *add(const MatInfo &info);
    Mat *find(const std::string &name);
    const matimage::Calibration *calibration() const { return cal_; }
    const Mat *find(const std::string &name) const;
    const std::map<std::string, std::unique_ptr<Mat>> &mats() const { return mats_; }

    void add_observer(BoardObserver *o) { observers_.push_back(o); }
    void image(const Mat &m, const std::shared_ptr<const Image> &img) {
        for (auto *o : observers_)
            o->on_image(m, img);
    }
    void changed(const Mat &m) {
        for (auto *o : observers_)
            o->on_mat_changed(m);
    }

  private:
    uint16_t threshold_;
    const matimage::Calibration *cal_;
    std::map<std::string, std::unique_ptr<Mat>> mats_;
    std::vector<BoardObserver *> observers_;
};

}  // namespace matd

#endif
