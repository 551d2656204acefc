// Keys of the viewer, and the ':' command line whose lines go to the reader's input.
#ifndef PADVIEW_KEYS_H
#define PADVIEW_KEYS_H

#include <cstddef>
#include <string>

namespace padview {

enum class Key { NONE, PAUSE, STEP, BACK, FIRST, LAST, AHEAD, BEHIND, COMMAND, QUIT };

// Turns terminal bytes into keys; an escape sequence may arrive split over reads.
// space PAUSE, '.' / right arrow STEP, ',' / left arrow BACK, Home FIRST, End LAST,
// PgDn AHEAD, PgUp BEHIND, ':' COMMAND, q QUIT.
class KeyDecoder {
  public:
    Key feed(char c);

  private:
    int esc_ = 0;    // 0 none, 1 after ESC, 2 after ESC [ or ESC O
    int param_ = 0;  // the number of a "ESC [ n ~" sequence
};

// The command line: printable ASCII is kept (at most MAX bytes, the reader's line limit), other
// bytes are dropped, backspace takes the last character back, Enter hands the line over, Esc
// cancels it.
class CommandLine {
  public:
    static constexpr size_t MAX = 399;
    enum class Result { EDITING, DONE, CANCELLED };

    Result feed(char c);
    const std::string &text() const { return text_; }
    // The finished line (after DONE), and a fresh start.
    std::string take();

  private:
    std::string text_;
};

}  // namespace padview

#endif
