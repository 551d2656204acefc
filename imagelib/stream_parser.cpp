/*
 * Cuts fed bytes into lines and hands each to the sink as an image, status, metadata or a skip. A
 * line goes through the line reader, then a sort by its first byte and content, and number lines
 * are finally told apart by their field count. The shared state is the open B block, which gathers
 * 16-value lines across calls. Any other line ends that block, and its cut is reported before the
 * event of the line that ended it. Call finish() after the last feed(), or a final unterminated
 * line stays undelivered.
 */
#include "stream_parser.h"

#include <cstring>

namespace matimage {

namespace {

constexpr int RECORD_FIELDS = CELLS + 2;  // frame number, microseconds, 448 values
constexpr int MAX_FIELDS = RECORD_FIELDS;

bool is_binary(const char *p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and would
        // count as control bytes; this way UTF-8 text passes.
        unsigned char c = static_cast<unsigned char>(p[i]);
        if ((c < 0x20 && c != '\t' && c != '\r') || c == 0x7f) return true;
    }
    return false;
}

}  // namespace

const char *skip_reason_text(SkipReason r) {
    switch (r) {
        case SkipReason::WRONG_COUNT:
            return "wrong number of values";
        case SkipReason::BAD_NUMBER:
            return "bad number";
        case SkipReason::CUT_SHORT:
            return "B block cut short";
        case SkipReason::BINARY:
            return "binary junk";
        case SkipReason::TOO_LONG:
            return "line too long";
    }
    return "?";
}

uint64_t SkipCounts::total() const {
    uint64_t t = 0;
    for (uint64_t n : by_reason)
        t += n;
    return t;
}

void StreamParser::skip(SkipReason r, std::string_view text) {
    // Counted before the sink is called, so a sink that looks at skipped() from on_skip() finds
    // this line included.
    ++skipped_.by_reason[static_cast<int>(r)];
    sink_.on_skip(r);
    if (!text.empty()) sink_.on_skipped_text(text);
}

void StreamParser::feed(const char *data, size_t n) {
    lines_.feed(data, n, [this](std::string_view text, bool overlong) { take(text, overlong); });
}

void StreamParser::finish() {
    // The last line goes first, since it may be the 28th of a block and complete it; only what is
    // still open afterwards is cut short.
    lines_.finish([this](std::string_view text, bool overlong) { take(text, overlong); });
    cut_block();
}

void StreamParser::take(std::string_view text, bool overlong) {
    if (overlong) {
        set_line({}, lines_.line_offset());
        cut_block();
        skip(SkipReason::TOO_LONG);
    } else {
        take_line(text.data(), text.size(), lines_.line_offset());
    }
}

// Does nothing when no block is open, so callers need not check. The counter is cleared and the
// values stay, to be overwritten by the next block.
void StreamParser::cut_block() {
    if (block_lines_ > 0) {
        block_lines_ = 0;
        // The event belongs to the block, not to the line that ended it.
        SourceLine current = sink_.line_;
        set_line({}, block_.offset);
        skip(SkipReason::CUT_SHORT);
        sink_.line_ = current;
    }
}

void StreamParser::take_line(const char *p, size_t n, uint64_t offset) {
    if (n > 0 && p[n - 1] == '\r') --n;
    set_line(std::string_view(p, n), offset);
    if (n > 0 && p[0] == '#') {
        cut_block();
        // The space alone tells a status from metadata: "# a=b" is a status text, "#a=b" a key and
        // value.
        if (n >= 2 && p[1] == ' ') {
            sink_.on_status(std::string_view(p + 2, n - 2));
            return;
        }
        std::string_view meta(p + 1, n - 1);
        // The first "=" divides, so "#a=b=c" gives the key "a" and the value "b=c".
        size_t eq = meta.find('=');
        if (eq != std::string_view::npos && !is_binary(p, n))
            sink_.on_meta(meta.substr(0, eq), meta.substr(eq + 1));
        return;  // "#" lines without "=" are comments
    }
    // A complete block has already reset block_lines_ to 0, so its closing empty line passes
    // unnoticed, while one after, say, 10 lines cuts the block short.
    if (n == 0) {
        // The empty line after a B block belongs to it; any other one is harmless.
        if (block_lines_ > 0) cut_block();
        return;
    }
    if (is_binary(p, n)) {
        cut_block();
        skip(SkipReason::BINARY, std::string_view(p, n));
        return;
    }
    take_numbers(p, n);
}

void StreamParser::take_numbers(const char *p, size_t n) {
    uint64_t fields[MAX_FIELDS];
    int count = 0;
    bool bad = false;
    size_t i = 0;
    for (;;) {
        while (i < n && (p[i] == ' ' || p[i] == '\t'))
            ++i;
        uint64_t v = 0;
        int digits = 0;
        while (i < n && p[i] >= '0' && p[i] <= '9') {
            // Nineteen digits always fit in 64 bits. A twentieth may wrap, but more than 19 digits
            // mark the line as bad below, so the wrapped value is never used.
            if (digits < 20) v = v * 10 + static_cast<uint64_t>(p[i] - '0');
            ++digits;
            ++i;
        }
        while (i < n && (p[i] == ' ' || p[i] == '\t'))
            ++i;
        // An empty field is bad as well, and so is a trailing comma: "1,2," leads to a third field
        // without digits. In "12 34" the 3 stands where a comma is due.
        if (digits == 0 || digits > 19 || (i < n && p[i] != ',')) bad = true;
        // Surplus fields are counted but not stored, which keeps the array in bounds and still
        // lets the count show that the line is too long.
        if (count < MAX_FIELDS) fields[count] = v;
        ++count;
        if (i >= n) break;
        if (p[i] == ',') {
            ++i;
        } else {
            // Junk inside a field: jump to the next comma so the count stays meaningful.
            while (i < n && p[i] != ',')
                ++i;
            if (i < n)
                ++i;
            else
                break;
        }
    }
    if (bad) {
        cut_block();
        skip(SkipReason::BAD_NUMBER, std::string_view(p, n));
        return;
    }
    int first = 0;
    if (count == RECORD_FIELDS)
        first = 2;
    else if (count != CELLS && count != COLS) {
        cut_block();
        skip(SkipReason::WRONG_COUNT, std::string_view(p, n));
        return;
    }
    // Starts behind the frame number and time of a record row, which may exceed 16 bits: a time of
    // 70000 is accepted, a cell of 65536 is not. The check must come before the casts below, which
    // would turn 65536 into 0.
    for (int k = first; k < count; ++k) {
        if (fields[k] > 0xFFFF) {
            cut_block();
            skip(SkipReason::BAD_NUMBER);
            return;
        }
    }
    if (count == COLS) {
        // The offset is noted at the first line because the sink's line has moved on to the last
        // one by the time the image is delivered.
        if (block_lines_ == 0) block_.offset = sink_.line_.offset;
        for (int k = 0; k < COLS; ++k)
            block_.values[block_lines_ * COLS + k] = static_cast<uint16_t>(fields[k]);
        // The counter is reset before the sink is called, so the finished block can no longer be
        // reported as cut short.
        if (++block_lines_ == ROWS) {
            block_lines_ = 0;
            block_.layout = Layout::B;
            block_.has_time = false;
            sink_.on_frame(block_);
        }
        return;
    }
    // A whole image on one line also ends an open block, whose cut the sink hears of before this
    // image.
    cut_block();
    ParsedFrame f;
    f.offset = sink_.line_.offset;
    for (int k = 0; k < CELLS; ++k)
        f.values[k] = static_cast<uint16_t>(fields[first + k]);
    f.layout = Layout::A;
    if (first == 2) {
        f.has_time = true;
        f.frame_no = fields[0];
        f.time_us = fields[1];
    }
    sink_.on_frame(f);
}

}  // namespace matimage
