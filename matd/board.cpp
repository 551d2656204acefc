#include "board.h"

namespace matd {

Mat *Board::add(const MatInfo &info) {
    auto it = mats_.find(info.name);
    if (it != mats_.end()) {
        it->second->set_info(info);
        return it->second.get();
    }
    if (mats_.size() >= MAX_MATS) return nullptr;
    auto m = std::make_unique<Mat>(info, threshold_, cal_);
    Mat *p = m.get();
    mats_.emplace(info.name, std::move(m));
    return p;
}

Mat *Board::find(const std::string &name) {
    auto it = mats_.find(name);
    return it == mats_.end() ? nullptr : it->second.get();
}

const Mat *Board::find(const std::string &name) const {
    auto it = mats_.find(name);
    return it == mats_.end() ? nullptr : it->second.get();
}

}  // namespace matd
