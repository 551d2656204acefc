#include "keys.h"

namespace padview {

Key KeyDecoder::feed(char c) {
    if (esc_ == 1) {
        esc_ = c == '[' || c == 'O' ? 2 : 0;
        return Key::NONE;
    }
    if (esc_ == 2) {
        if (c >= '0' && c <= '9') return Key::NONE;  // parameters of a longer sequence
        esc_ = 0;
        return c == 'C' ? Key::STEP : Key::NONE;
    }
    switch (c) {
        case '\x1b':
            esc_ = 1;
            return Key::NONE;
        case ' ':
            return Key::PAUSE;
        case '.':
            return Key::STEP;
        case 'q':
        case 'Q':
            return Key::QUIT;
        default:
            return Key::NONE;
    }
}

}  // namespace padview
