/*
 * Turns a tare into a small line-based text and back, rejecting a text that is cut, foreign or out
 * of range. The writer puts down a marker line and three key=value lines. The parser takes the
 * text line by line and notes which of the four it has met; it checks for completeness only at the
 * end, so their order does not matter.
 */
#include "tare_file.h"

#include "parse_number.h"

namespace matd {

namespace {

constexpr std::string_view MAGIC = "#matd-tare=1";

}  // namespace

std::string tare_file_text(const TareBaseline &t) {
    std::string s(MAGIC);
    s += "\nframes=" + std::to_string(t.frames) + "\ntaken_us=" + std::to_string(t.taken_us) +
         "\nbaseline=";
    for (int i = 0; i < matimage::CELLS; ++i) {
        if (i) s.push_back(',');
        s += std::to_string(t.baseline[i]);
    }
    s.push_back('\n');
    return s;
}

std::optional<TareBaseline> parse_tare_file(std::string_view text) {
    TareBaseline t;
    bool magic = false, frames = false, taken = false, baseline = false;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        if (nl == std::string_view::npos) return std::nullopt;  // every line ends: none was cut
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl + 1);
        // The marker itself contains '=', so it is tested before the line is split. A line
        // #matd-tare=2 would pass as an unknown key and leave magic false.
        if (line == MAGIC) {
            magic = true;
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) return std::nullopt;
        std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
        uint64_t v = 0;
        if (key == "frames") {
            if (!mat::parse_number(value, v) || v == 0 || v > matimage::Tare::MAX_FRAMES)
                return std::nullopt;
            t.frames = v;
            frames = true;
        } else if (key == "taken_us") {
            if (!mat::parse_number(value, t.taken_us)) return std::nullopt;
            taken = true;
        } else if (key == "baseline") {
            int i = 0;
            while (!value.empty()) {
                size_t comma = value.find(',');
                std::string_view field = value.substr(0, comma);
                // The test of i comes first, so a 449th value is refused before it is stored;
                // 65535 is the largest value the cast to uint16_t keeps.
                if (i >= matimage::CELLS || !mat::parse_number(field, v) || v > 65535)
                    return std::nullopt;
                t.baseline[i++] = static_cast<uint16_t>(v);
                value =
                    comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
                // A trailing comma, as in "1,2,", leaves value empty here and would otherwise end
                // the loop unnoticed.
                if (comma != std::string_view::npos && value.empty()) return std::nullopt;
            }
            if (i != matimage::CELLS) return std::nullopt;
            baseline = true;
        }
    }
    if (!(magic && frames && taken && baseline)) return std::nullopt;
    return t;
}

}  // namespace matd
