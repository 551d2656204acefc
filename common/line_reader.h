// Bytes in, whole lines out, with a bound: no line held is longer than MAX bytes, and a longer
// one is cut, dropped or split as the reader's policy says. Header only and libc only; feed()
// makes no call but memchr and memcpy.
#ifndef MAT_LINE_READER_H
#define MAT_LINE_READER_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace mat {

// What becomes of a line longer than the bound.
enum class Overlong {
    CUT,    // its first MAX bytes are handed out at its line feed; the rest is lost
    DROP,   // it is handed out at its line feed as an empty text, marked overlong
    SPLIT,  // each MAX bytes are handed out as a piece (marked overlong) as soon as they are
            // held; what is left at the line feed is handed out then as a line
};

template <std::size_t MAX>
class LineReader {
  public:
    static_assert(MAX > 0);

    // drop_cr: a CR just before the line feed is not part of the line.
    explicit LineReader(Overlong policy, bool drop_cr = false)
        : policy_(policy), drop_cr_(drop_cr) {}

    // Hands every line that data completes to on_line(std::string_view text, bool overlong),
    // without its line feed; overlong says that the line was longer than MAX (the text is then
    // cut, empty or a piece, as the policy says). The text is valid during the call only.
    template <class OnLine>
    void feed(const char *data, std::size_t n, OnLine &&on_line) {
        while (n > 0) {
            const char *nl = static_cast<const char *>(std::memchr(data, '\n', n));
            const std::size_t part = nl ? static_cast<std::size_t>(nl - data) : n;
            // (Split, a line of MAX bytes is a piece and then an empty line, as in pieces.)
            const bool fits = part < MAX || (part == MAX && policy_ != Overlong::SPLIT);
            if (nl && len_ == 0 && !overlong_ && fits) {
                hand_out(data, part, false, on_line);  // a whole line in the input: no copy
            } else {
                take(data, part, on_line);
                if (nl) {
                    hand_out(buf_.data(), len_, overlong_, on_line);
                    len_ = 0;
                    overlong_ = false;
                }
            }
            fed_ += nl ? part + 1 : part;
            if (!nl) return;
            line_start_ = fed_;
            data = nl + 1;
            n -= part + 1;
        }
    }

    // During on_line: where the text handed out begins in everything fed so far (a split
    // line's piece: where the piece begins), in bytes from the first byte fed.
    std::uint64_t line_offset() const { return line_start_; }

    // The end of the input: a last line without its line feed is handed out as feed() would
    // have handed it out at one.
    template <class OnLine>
    void finish(OnLine &&on_line) {
        if (len_ > 0 || overlong_) hand_out(buf_.data(), len_, overlong_, on_line);
        len_ = 0;
        overlong_ = false;
        line_start_ = fed_;
    }

    // Bytes held of the line that has not ended yet.
    std::size_t pending() const { return len_; }

  private:
    template <class OnLine>
    void take(const char *data, std::size_t n, OnLine &on_line) {
        while (n > 0) {
            if (overlong_ && policy_ != Overlong::SPLIT) return;
            const std::size_t room = MAX - len_;
            const std::size_t k = n < room ? n : room;
            std::memcpy(buf_.data() + len_, data, k);
            len_ += k;
            data += k;
            n -= k;
            if (n == 0 && (policy_ != Overlong::SPLIT || len_ < MAX)) return;
            // The bound is reached with more to come (or, split, just reached).
            overlong_ = true;
            if (policy_ == Overlong::DROP) len_ = 0;
            if (policy_ == Overlong::SPLIT) {
                on_line(std::string_view(buf_.data(), len_), true);
                line_start_ += len_;
                len_ = 0;
                overlong_ = false;
            }
        }
    }

    template <class OnLine>
    void hand_out(const char *p, std::size_t n, bool overlong, OnLine &on_line) {
        if (drop_cr_ && n > 0 && p[n - 1] == '\r') --n;
        on_line(std::string_view(p, n), overlong);
    }

    Overlong policy_;
    bool drop_cr_;
    bool overlong_ = false;
    std::size_t len_ = 0;
    std::uint64_t fed_ = 0;         // bytes fed so far
    std::uint64_t line_start_ = 0;  // where the line being gathered begins
    std::array<char, MAX> buf_;
};

}  // namespace mat

#endif
