#include "pad_output.h"

#include <cstdio>
#include <cstring>

namespace matd {

std::string escape_text(std::string_view raw) {
    std::string s;
    s.reserve(raw.size());
    for (char ch : raw) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f) {
            char hex[5];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            s += hex;
        } else {
            s.push_back(ch);
        }
    }
    return s;
}

namespace {

// Digits, commas and blanks only: a broken image line rather than a text.
bool numeric_line(std::string_view s) {
    for (char c : s)
        if (!((c >= '0' && c <= '9') || c == ',' || c == ' ' || c == '\t' || c == '-'))
            return false;
    return !s.empty();
}

}  // namespace

void PadOutput::Inner::on_frame(const matimage::ParsedFrame &f) {
    owner->sink_.on_image(f.values, f.layout);
}

void PadOutput::Inner::on_status(std::string_view text) {
    owner->sink_.on_status(text);
}

void PadOutput::Inner::on_skip(matimage::SkipReason r) {
    if (r == matimage::SkipReason::CUT_SHORT) {
        owner->sink_.on_damaged();  // an earlier B block; the current line is judged on its own
        return;
    }
    owner->line_skipped_ = true;
}

void PadOutput::take_line(const char *p, size_t n) {
    std::string_view text(p, n);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    line_skipped_ = false;
    line_text_ = text;
    parser_.feed(p, n);
    parser_.feed("\n", 1);
    if (line_skipped_) {
        if (numeric_line(text))
            sink_.on_damaged();
        else
            sink_.on_reply(text);
    }
}

void PadOutput::feed(const char *data, size_t n) {
    while (n > 0) {
        const char *nl = static_cast<const char *>(memchr(data, '\n', n));
        size_t part = nl ? static_cast<size_t>(nl - data) : n;
        if (!overlong_) {
            if (len_ + part > MAX_LINE) {
                overlong_ = true;
                len_ = 0;
            } else {
                memcpy(line_.data() + len_, data, part);
                len_ += part;
            }
        }
        if (!nl) return;
        if (overlong_) {
            overlong_ = false;
            sink_.on_damaged();
        } else {
            take_line(line_.data(), len_);
        }
        len_ = 0;
        data = nl + 1;
        n -= part + 1;
    }
}

void PadOutput::finish() {
    if (overlong_) {
        overlong_ = false;
        sink_.on_damaged();
    } else if (len_ > 0) {
        take_line(line_.data(), len_);
    }
    len_ = 0;
    parser_.finish();
}

}  // namespace matd
