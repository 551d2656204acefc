// Keys of the replay: space pauses and resumes, '.' or the right arrow steps one image, q quits.
#ifndef PADVIEW_KEYS_H
#define PADVIEW_KEYS_H

#include <cstddef>

namespace padview {

enum class Key { NONE, PAUSE, STEP, QUIT };

// Turns terminal bytes into keys; an escape sequence may arrive split over reads.
class KeyDecoder {
  public:
    Key feed(char c);

  private:
    int esc_ = 0;  // 0 none, 1 after ESC, 2 after ESC [
};

}  // namespace padview

#endif
