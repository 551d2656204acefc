// The image library's parser of padstream output and record files, fed in pieces of any size;
// then the same bytes as a calibration file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "calibration.h"
#include "fuzz_input.h"
#include "stream_parser.h"

namespace {

class CheckingSink final : public matimage::StreamParser::Sink {
  public:
    void on_frame(const matimage::ParsedFrame &f) override {
        // An image's first line comes no later than the line that completes it.
        if (f.offset > line().offset) __builtin_trap();
        check_line();
        ++frames;
    }
    void on_status(std::string_view text) override {
        if (text.size() > matimage::StreamParser::MAX_LINE) __builtin_trap();
        // The status text is its line's, after "# ".
        if (line().text.size() != text.size() + 2) __builtin_trap();
        check_line();
    }
    void on_meta(std::string_view key, std::string_view value) override {
        if (key.size() + value.size() > matimage::StreamParser::MAX_LINE) __builtin_trap();
    }
    void on_skip(matimage::SkipReason r) override {
        if (matimage::skip_reason_text(r) == nullptr) __builtin_trap();
        check_line();
    }
    // Lines are named in the order they came, each within what was fed.
    void check_line() {
        const matimage::SourceLine &l = line();
        if (l.text.size() > matimage::StreamParser::MAX_LINE || l.offset > fed) __builtin_trap();
    }
    size_t frames = 0, fed = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    CheckingSink sink;
    sink.fed = size;
    matimage::StreamParser parser(sink);
    matfuzz::feed_text(parser, data, size);
    // An image takes at least 448 numbers, each with its separator.
    if (sink.frames > size / 448) __builtin_trap();

    matimage::Calibration cal;
    std::string err;
    if (cal.parse(std::string_view(reinterpret_cast<const char *>(data), size), err)) {
        // What parses must write back to a text that parses to the same curve.
        matimage::Calibration again;
        if (!again.parse(cal.to_text(), err) || again.points() != cal.points()) __builtin_trap();
        for (double raw : {0.0, 1.0, 1000.0, 65535.0})
            if (cal.kpa(raw) < 0) __builtin_trap();
    }
    return 0;
}
