// Parser of padstream's output and of padview's own record files, fed bytes in any chunking.
//
// Accepted lines:
//   448 comma-separated numbers          one image, A layout
//   16 numbers, 28 times, then ""        one image, B layout
//   frame,microseconds + 448 numbers     one image of a record file, with its time
//   "# " + text                          a status text from the mat
//   "#key=value"                         metadata of a record file
// Everything else is skipped and counted by reason; the parser never stops.
#ifndef MATIMAGE_STREAM_PARSER_H
#define MATIMAGE_STREAM_PARSER_H

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "frame.h"
#include "line_reader.h"

namespace matimage {

enum class SkipReason {
    WRONG_COUNT,  // a line with a number of values other than 16, 448 (or 450 in a record)
    BAD_NUMBER,   // a field that is not a decimal number of the allowed range
    CUT_SHORT,    // a B block that ended before its 28th line
    BINARY,       // control bytes other than tab and CR in a line
    TOO_LONG,     // a line longer than the line buffer
};
constexpr int SKIP_REASONS = 5;

const char *skip_reason_text(SkipReason r);

struct SkipCounts {
    std::array<uint64_t, SKIP_REASONS> by_reason{};
    uint64_t total() const;
    uint64_t operator[](SkipReason r) const { return by_reason[static_cast<int>(r)]; }
};

struct ParsedFrame {
    Frame values{};
    uint64_t offset = 0;  // of the image's first line in everything fed
    Layout layout = Layout::A;
    bool has_time = false;  // a record-file row: frame number and time are set
    uint64_t frame_no = 0;
    uint64_t time_us = 0;
};

// The input line an event came from: its text (without the line feed and a CR before it) and
// the offset of its first byte in everything fed to the parser.
struct SourceLine {
    std::string_view text;
    uint64_t offset = 0;
};

class StreamParser {
  public:
    class Sink {
      public:
        virtual ~Sink() = default;
        // Inside any of the calls below: the line the event came from, so no one needs to split
        // the input into lines a second time. The text is valid only during the call. For a B
        // image it is the block's last line (ParsedFrame::offset is its first); for a B block cut
        // short, the offset of the block's first line and no text; for a line too long, its
        // offset and no text (it was not kept).
        const SourceLine &line() const { return line_; }

        virtual void on_frame(const ParsedFrame &f) = 0;
        virtual void on_status(std::string_view text) = 0;
        virtual void on_meta(std::string_view key, std::string_view value) = 0;
        virtual void on_skip(SkipReason reason) = 0;
        // The text of a skipped line that is not an image (a reply of the mat, a message of the
        // reader), right after its on_skip; lines cut short or too long give none.
        virtual void on_skipped_text(std::string_view) {}

      private:
        friend class StreamParser;
        SourceLine line_;
    };

    // Longest line kept; a record row of 450 five-digit values fits with room to spare.
    static constexpr size_t MAX_LINE = 8192;

    explicit StreamParser(Sink &sink) : sink_(sink) {}

    void feed(const char *data, size_t n);
    // End of input: a last line without its line feed is taken, an open B block is cut short.
    void finish();

    const SkipCounts &skipped() const { return skipped_; }

  private:
    // offset: where the line begins in everything fed.
    void take_line(const char *p, size_t n, uint64_t offset);
    void take_numbers(const char *p, size_t n);
    void cut_block();
    void skip(SkipReason r, std::string_view text = {});
    void set_line(std::string_view text, uint64_t offset) { sink_.line_ = {text, offset}; }

    // A line as the reader hands it out: a line longer than MAX_LINE comes as none (overlong).
    void take(std::string_view text, bool overlong);

    Sink &sink_;
    mat::LineReader<MAX_LINE> lines_{mat::Overlong::DROP};  // a line too long is dropped whole
    int block_lines_ = 0;                                   // lines of an open B block
    ParsedFrame block_;
    SkipCounts skipped_;
};

}  // namespace matimage

#endif
