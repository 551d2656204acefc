// padstream's standard output as matd reads it (PadOutput over the image library's parser), fed in
// pieces of any size: every image, status, reply and damaged line reaches the sink, no text is
// longer than the parser's line and the escaped texts hold no control byte.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "pad_output.h"

namespace {

void check_text(std::string_view raw) {
    if (raw.size() > matimage::StreamParser::MAX_LINE) __builtin_trap();
    for (char ch : matd::escape_text(raw)) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f) __builtin_trap();
    }
}

struct CheckingSink final : matd::PadOutput::Sink {
    size_t images = 0, lines = 0;
    void on_image(const matimage::Frame &, matimage::Layout) override { ++images; }
    void on_status(std::string_view text, std::string_view line) override {
        // The text is the line after its "# ".
        if (line.size() != text.size() + 2 || line.substr(2) != text) __builtin_trap();
        check_text(line);
        ++lines;
    }
    void on_reply(std::string_view line) override {
        check_text(line);
        ++lines;
    }
    void on_damaged() override { ++lines; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    CheckingSink sink;
    matd::PadOutput out(sink);
    matfuzz::feed_text(out, data, size);
    // An image takes at least 448 numbers with their separators; every event but a cut B block
    // needs a line of its own.
    if (sink.images > size / 448) __builtin_trap();
    if (sink.lines > 2 * (size + 1)) __builtin_trap();
    return 0;
}
