#include "board.h"

namespace matd {

Mat *Board::add(const MatInfo &info) {
    auto it = mats_.find(info.name);
    if (it != mats_.end()) {
        it->second->set_info(info);
        return it->second.get();
    }
    if (mats_.size() >= max_mats_) return nullptr;
    MatWatcher *watcher = this;
    auto m = std::make_unique<Mat>(info, threshold_, cal_, watcher);
    Mat *p = m.get();
    mats_.emplace(info.name, std::move(m));
    touched(*p);  // a new mat is news too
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

std::shared_ptr<const Image> Board::add_image(Mat &m, const matimage::Frame &raw,
                                              matimage::Layout layout, uint64_t mono_us,
                                              uint64_t wall_us) {
    auto img = m.add_image(raw, layout, mono_us, wall_us, image_text_);
    if (img)
        for (auto *o : observers_)
            o->on_image(m, img);
    return img;
}

void Board::touched(const Mat &m) {
    bool first = dirty_.empty();
    dirty_.insert(m.info().name);
    if (first && wake_) wake_();
}

void Board::replied(const Mat &m, const Reply &r) {
    for (auto *o : observers_)
        o->on_reply(m, r);
}

void Board::flush() {
    // Changes observers make while hearing of these wait for the next flush; one they make to
    // the mat being announced is seen by the observers after them and not announced again.
    std::set<std::string> names;
    names.swap(dirty_);
    bool any = false;
    for (const auto &name : names) {
        const Mat *m = find(name);
        if (!m) continue;
        auto a = announced_.find(name);
        if (a != announced_.end() && a->second == m->generation()) continue;
        for (auto *o : observers_)
            o->on_mat_changed(*m);
        announced_[name] = m->generation();
        any = true;
    }
    if (any)
        for (auto *o : observers_)
            o->on_changes_done();
}

}  // namespace matd
