// Reader of one padstream's standard output: images, status lines and everything else the mat
// or padstream printed (interactive replies). Fed bytes in any chunking.
#ifndef MATD_PAD_OUTPUT_H
#define MATD_PAD_OUTPUT_H

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "frame.h"
#include "stream_parser.h"

namespace matd {

// Text for a log line or a reply: control bytes become \xNN, so nothing that came from a mat
// reaches a terminal as a control sequence.
std::string escape_text(std::string_view raw);

class PadOutput {
  public:
    class Sink {
      public:
        virtual ~Sink() = default;
        virtual void on_image(const matimage::Frame &f, matimage::Layout layout) = 0;
        virtual void on_status(std::string_view text) = 0;  // raw text of a "# " line
        virtual void on_reply(std::string_view line) = 0;   // a line that is no image
        virtual void on_damaged() = 0;                      // an image-like line that broke
    };

    explicit PadOutput(Sink &sink) : sink_(sink), parser_(inner_) { inner_.owner = this; }
    PadOutput(const PadOutput &) = delete;
    PadOutput &operator=(const PadOutput &) = delete;

    void feed(const char *data, size_t n);
    // padstream has ended: a last line without its line feed is taken.
    void finish();

  private:
    struct Inner : matimage::StreamParser::Sink {
        PadOutput *owner = nullptr;
        void on_frame(const matimage::ParsedFrame &f) override;
        void on_status(std::string_view text) override;
        void on_meta(std::string_view, std::string_view) override {}
        void on_skip(matimage::SkipReason r) override;
    };
    void take_line(const char *p, size_t n);

    static constexpr size_t MAX_LINE = matimage::StreamParser::MAX_LINE;

    Sink &sink_;
    Inner inner_;
    matimage::StreamParser parser_;
    std::array<char, MAX_LINE> line_{};
    size_t len_ = 0;
    bool overlong_ = false;
    // What the line being handed to the parser turned out to be.
    bool line_skipped_ = false;
    std::string_view line_text_;
};

}  // namespace matd

#endif
