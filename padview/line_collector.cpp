/*
 * Builds each line in partial_ and swaps it out at its line feed; unterminated text is never
 * reported.
 */
#include "line_collector.h"

namespace padview {

bool LineCollector::feed(char c) {
    if (c != '\n') {
        if (partial_.size() < max_) partial_ += c;
        return false;
    }
    if (!partial_.empty() && partial_.back() == '\r') partial_.pop_back();
    line_.swap(partial_);
    partial_.clear();
    return true;
}

}  // namespace padview
