/*
 * Decides when the picture is due, builds it in out_ and sends it to standard output in one write.
 * prepare() and begin() register with the terminal code what to write on exit and after a stop;
 * draw() then runs repeatedly and updates the exit bytes when the scale changes. Once a write
 * fails, closed_ stays set and nothing more is written.
 */
#include "screen.h"

#include <unistd.h>

#include "clock.h"
#include "log.h"
#include "terminal.h"
#include "texts.h"

namespace padview {

namespace {

std::string restore_sequence(int below) {
    // Colours off, the cursor below the picture and shown again.
    return "\x1b[0m\x1b[" + std::to_string(below) + ";1H\x1b[?25h";
}

}  // namespace

void Screen::prepare() {
    set_restore_sequence(STDOUT_FILENO, restore_sequence(picture_lines(orient_) + TEXT_LINES + 1));
}

void Screen::begin() {
    // The same bytes serve after a stop, so continuing starts from the same blank screen.
    const char start[] = "\x1b[?25l\x1b[2J\x1b[H";
    set_resume_sequence(start);
    put(start);
}

bool Screen::put(const std::string &bytes) {
    if (closed_) return false;
    if (!write_all(STDOUT_FILENO, bytes.data(), bytes.size())) closed_ = true;
    return !closed_;
}

bool Screen::write_plain(const std::string &line) {
    return put(line);
}

void Screen::too_small(int rows, int cols) {
    std::string size = std::to_string(cols) + "x" + std::to_string(rows);
    std::string need = std::to_string(orient_.cols() + LABEL_COLUMNS) + "x" +
                       std::to_string(picture_lines(orient_) + TEXT_LINES + 1);
    std::string lines[] = {format_text(TXT_TOO_SMALL, size.c_str()),
                           format_text(TXT_NEEDS, need.c_str()), TXT_OR_NO_TTY};
    out_ += "\x1b[H";
    for (const std::string &line : lines) {
        // Cut to the width so that a line does not wrap; the sequence after it clears the rest of
        // the row.
        out_.append(line, 0, static_cast<size_t>(cols));
        out_ += "\x1b[K\r\n";
        // Stops before the last row, where a line feed would scroll: with 3 rows, two lines are
        // written.
        if (--rows <= 1) break;
    }
}

bool Screen::draw(const Viewer &viewer, const Texts &texts, bool force, bool still) {
    if (closed_) return false;
    if (take_redraw_request()) {
        // After a stop or a new window size the screen holds anything: clear it first.
        force = true;
        if (!put("\x1b[2J")) return false;
    }
    uint64_t now = static_cast<uint64_t>(mat::now_us());
    if (now - last_draw_ >= REFRESH_US) dirty_ = true;
    // dirty_ stays set here and in the next check, so a held-back change is drawn by a later call:
    // one 10000 us after the last picture waits until 16000.
    if (still && !force) return true;
    if (!force && (!dirty_ || now - last_draw_ < REDRAW_MIN_US)) return true;
    out_.clear();
    int rows = 0, cols = 0;
    terminal_size(STDOUT_FILENO, rows, cols);
    int scale = scale_for(orient_, rows, cols);
    if (scale != scale_) {
        // A new layout: clear what the old one left, and end below the new one.
        scale_ = scale;
        out_ += "\x1b[2J";
        // Two cell rows share a line at scale 1, so 32 rows take 16 lines.
        int below = scale > 0 ? orient_.rows() * scale / 2 + TEXT_LINES + 1 : 2;
        set_restore_sequence(STDOUT_FILENO, restore_sequence(below));
    }
    if (scale == 0)
        too_small(rows, cols);
    else
        viewer.render(out_, now, {texts.position, texts.notice, texts.bottom, scale, cols});
    last_draw_ = now;
    dirty_ = false;
    return put(out_);
}

}  // namespace padview
