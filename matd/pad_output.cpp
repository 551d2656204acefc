#include "pad_output.h"

#include <cstdio>

#include "text_escape.h"

namespace matd {

std::string escape_text(std::string_view raw) {
    return mat::escaped(raw, {mat::EscapePolicy::Keep::NOT_CONTROL, mat::EscapePolicy::Mark::HEX});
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

void PadOutput::on_frame(const matimage::ParsedFrame &f) {
    sink_.on_image(f.values, f.layout);
}

void PadOutput::on_status(std::string_view text) {
    sink_.on_status(text, line().text);
}

void PadOutput::on_meta(std::string_view, std::string_view) {
    // padstream prints no "#key=value" lines; like '#' comments they are passed over.
}

void PadOutput::on_skip(matimage::SkipReason r) {
    using matimage::SkipReason;
    // A B block cut short or a line too long broke an image; any other skipped line is damage
    // when it looks like one, else a reply of the mat or padstream.
    if (r == SkipReason::CUT_SHORT || r == SkipReason::TOO_LONG || numeric_line(line().text))
        sink_.on_damaged();
    else
        sink_.on_reply(line().text);
}

}  // namespace matd
