// Reader of one padstream's standard output: images, status lines and everything else the mat
// or padstream printed (interactive replies). Fed bytes in any chunking.
#ifndef MATD_PAD_OUTPUT_H
#define MATD_PAD_OUTPUT_H

#include <cstddef>
#include <string>
#include <string_view>

#include "frame.h"
#include "stream_parser.h"

namespace matd {

// Text for a log line or a reply: control bytes become \xNN, so nothing that came from a mat
// reaches a terminal as a control sequence.
std::string escape_text(std::string_view raw);

// A thin sink of the image library's parser: the parser splits the lines and says which line
// each event came from; this turns the events into what a mat shows.
class PadOutput : matimage::StreamParser::Sink {
  public:
    class Sink {
      public:
        virtual ~Sink() = default;
        virtual void on_image(const matimage::Frame &f, matimage::Layout layout) = 0;
        // A "# " line: its text (after "# ") and the whole line, raw. A status, not a skip.
        virtual void on_status(std::string_view text, std::string_view line) = 0;
        virtual void on_reply(std::string_view line) = 0;  // a line that is no image, no status
        virtual void on_damaged() = 0;                     // an image-like line that broke
    };

    explicit PadOutput(Sink &sink) : sink_(sink), parser_(*this) {}
    PadOutput(const PadOutput &) = delete;
    PadOutput &operator=(const PadOutput &) = delete;

    void feed(const char *data, size_t n) { parser_.feed(data, n); }
    // padstream has ended: a last line without its line feed is taken.
    void finish() { parser_.finish(); }

  private:
    void on_frame(const matimage::ParsedFrame &f) override;
    void on_status(std::string_view text) override;
    void on_meta(std::string_view, std::string_view) override;
    void on_skip(matimage::SkipReason r) override;

    Sink &sink_;
    matimage::StreamParser parser_;
};

}  // namespace matd

#endif
