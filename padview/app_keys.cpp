// App's keys: read raw from the terminal, decoded, and turned into the replay cursor's moves,
// a pause, the end, or the ':' command line whose lines go to the reader.
#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include "app.h"
#include "texts.h"

namespace padview {

// Without a cursor the run is live: PAUSE flips live_paused_ and the movement keys are ignored.
// Cases that break redraw at once; the cursor moves return without drawing.
void App::handle_key(Key k) {
    switch (k) {
        case Key::QUIT:
            quit_ = true;
            return;
        case Key::PAUSE:
            if (cursor_)
                cursor_->toggle_pause();
            else
                live_paused_ = !live_paused_;
            break;
        case Key::COMMAND:
            if (reader_.started())
                editing_ = true;
            else
                bottom_ = TXT_NO_READER;
            break;
        case Key::NONE:
            return;
        default:
            if (!cursor_) return;
            if (k == Key::STEP) cursor_->step();
            if (k == Key::BACK) cursor_->back();
            if (k == Key::FIRST) cursor_->first();
            if (k == Key::LAST) cursor_->last();
            if (k == Key::AHEAD) cursor_->ahead();
            if (k == Key::BEHIND) cursor_->behind();
            return;
    }
    screen_.changed();
    draw(true);
}

// Each byte goes either to the key decoder or to the command line, as editing_ stands at that
// moment. In one read, the bytes after the key that starts a command therefore already belong to
// the command's text.
void App::handle_byte(char c) {
    if (!editing_) {
        handle_key(keys_.feed(c));
        return;
    }
    CommandLine::Result r = command_.feed(c);
    if (r == CommandLine::Result::DONE) {
        editing_ = false;
        reader_.send(command_.take());
        bottom_ = reader_.note();
    } else if (r == CommandLine::Result::CANCELLED) {
        editing_ = false;
        bottom_.clear();
    }
    // Reached for unfinished input too, so the line being typed is redrawn after each byte.
    screen_.changed();
    draw(true);
}

bool App::read_keys(int timeout_ms) {
    if (key_fd_ < 0) {
        // With no terminal the poll serves as a plain sleep, so a waiting caller keeps its pace. A
        // timeout of -1 returns at once here, since no key could ever end the wait.
        if (timeout_ms > 0) poll(nullptr, 0, timeout_ms);
        return false;
    }
    pollfd p{key_fd_, POLLIN, 0};
    int r = poll(&p, 1, timeout_ms);
    if (r <= 0) return false;
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
        key_fd_ = -1;  // the terminal went away; go on without keys
        return false;
    }
    char buf[64];
    ssize_t n = read(key_fd_, buf, sizeof buf);
    if (n <= 0) {
        // End of input or a lasting error gives up the keys; EINTR and EAGAIN leave the descriptor
        // for the next call.
        if (n == 0 || (errno != EINTR && errno != EAGAIN)) key_fd_ = -1;
        return false;
    }
    for (ssize_t i = 0; i < n; ++i)
        handle_byte(buf[i]);
    return true;
}

}  // namespace padview
