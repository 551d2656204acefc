// The picture on the terminal: drawn when something changed and the last one is at least
// REDRAW_MIN_US old (about 60 a second at most), redrawn every REFRESH_US anyway (the rate and
// the notices change with time alone), cleared after a stop or a new window size, and replaced
// by a short note when the terminal has no room for it. One write per picture.
#ifndef PADVIEW_SCREEN_H
#define PADVIEW_SCREEN_H

#include <cstdint>
#include <string>

#include "viewer.h"

namespace padview {

class Screen {
  public:
    static constexpr uint64_t REDRAW_MIN_US = 16000;
    static constexpr uint64_t REFRESH_US = 500000;

    explicit Screen(const Orientation &o) : orient_(o) {}

    // Sets what every way out writes: colours off, the cursor shown below the picture.
    void prepare();
    // Hides the cursor and clears the screen (also when padview continues after a stop).
    void begin();
    // Something to show has changed.
    void changed() { dirty_ = true; }
    // The texts around the picture.
    struct Texts {
        std::string position, notice, bottom;
    };
    // Draws now (force), or when due. still: the picture stands (a paused live view) unless
    // forced. False once standard output has closed.
    bool draw(const Viewer &viewer, const Texts &texts, bool force, bool still);
    // One line of plain output (--no-tty). False once standard output has closed.
    bool write_plain(const std::string &line);
    bool closed() const { return closed_; }

  private:
    bool put(const std::string &bytes);
    // The note in place of a picture that does not fit in rows x cols.
    void too_small(int rows, int cols);

    Orientation orient_;
    uint64_t last_draw_ = 0;
    bool dirty_ = true;
    int scale_ = 1;  // characters per cell (0: the terminal is too small)
    bool closed_ = false;
    std::string out_;
};

}  // namespace padview

#endif
