/*
 * Two state machines that take one terminal byte per call. KeyDecoder returns a Key as soon as one
 * is complete and keeps its place in an escape sequence between calls. CommandLine gathers text
 * until it reports DONE or CANCELLED; after DONE the line stays in text_ until take() fetches and
 * empties it.
 */
#include "keys.h"

namespace padview {

Key KeyDecoder::feed(char c) {
    if (esc_ == 1) {
        // Another byte after ESC is swallowed with it: ESC then 'q' gives NONE, not QUIT.
        esc_ = c == '[' || c == 'O' ? 2 : 0;
        param_ = 0;
        return Key::NONE;
    }
    if (esc_ == 2) {
        if (c >= '0' && c <= '9') {
            // Digits stop counting once param_ reaches 1000, so it never exceeds 9999 and cannot
            // overflow.
            if (param_ < 1000) param_ = param_ * 10 + (c - '0');
            return Key::NONE;
        }
        // param_ is not reset, so digits run together: "ESC [ 1 ; 5 C" ends with 15 and is still
        // STEP, since only '~' looks at the number.
        if (c == ';') return Key::NONE;  // parameters of a longer sequence
        esc_ = 0;
        switch (c) {
            case 'C':
                return Key::STEP;
            case 'D':
                return Key::BACK;
            case 'H':
                return Key::FIRST;
            case 'F':
                return Key::LAST;
            case '~':
                switch (param_) {
                    case 1:
                    case 7:
                        return Key::FIRST;
                    case 4:
                    case 8:
                        return Key::LAST;
                    case 5:
                        return Key::BEHIND;
                    case 6:
                        return Key::AHEAD;
                    default:
                        return Key::NONE;
                }
            default:
                return Key::NONE;
        }
    }
    switch (c) {
        case '\x1b':
            esc_ = 1;
            return Key::NONE;
        case ' ':
            return Key::PAUSE;
        case '.':
            return Key::STEP;
        case ',':
            return Key::BACK;
        case ':':
            return Key::COMMAND;
        case 'q':
        case 'Q':
            return Key::QUIT;
        default:
            return Key::NONE;
    }
}

CommandLine::Result CommandLine::feed(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '\r' || c == '\n') return Result::DONE;
    if (c == '\x1b') {
        text_.clear();
        return Result::CANCELLED;
    }
    if (c == '\x7f' || c == '\b') {
        if (!text_.empty()) text_.pop_back();
        return Result::EDITING;
    }
    // At MAX further characters are dropped silently, while editing and Enter still work.
    if (u >= 0x20 && u < 0x7f && text_.size() < MAX) text_.push_back(c);
    return Result::EDITING;
}

// The swap with an empty string leaves text_ ready for the next line.
std::string CommandLine::take() {
    std::string s;
    s.swap(text_);
    return s;
}

}  // namespace padview
