// Colour maps: viridis and inferno (perceptually uniform) and a banded blue-to-red "clinical" one.
#ifndef MATIMAGE_COLORMAP_H
#define MATIMAGE_COLORMAP_H

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace matimage {

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb &) const = default;
};

enum class ColorMapId { VIRIDIS, INFERNO, CLINICAL };

std::optional<ColorMapId> colormap_by_name(std::string_view name);

// 256 entries from the low end (index 0) to the high end (index 255).
const std::array<Rgb, 256> &colormap_table(ColorMapId id);

// Index into the table for value v on the scale lo .. hi (clamped).
uint8_t colormap_index(double v, double lo, double hi);

// Nearest entry of the xterm 256-colour palette (6x6x6 cube or grey ramp; the first 16 entries
// are left out, since every terminal theme sets them its own way), nearest as the eye sees it:
// the distance in the OKLab colour space.
uint8_t rgb_to_xterm256(Rgb c);
// Nearest of the 16 basic terminal colours (0-7 normal, 8-15 bright; xterm's default values).
uint8_t rgb_to_ansi16(Rgb c);
// The same for every entry of a colour map, computed once.
const std::array<uint8_t, 256> &colormap_xterm_table(ColorMapId id);
const std::array<uint8_t, 256> &colormap_ansi16_table(ColorMapId id);
// The palette's colour of an xterm 256-colour entry.
Rgb xterm256_rgb(uint8_t index);

extern const std::array<Rgb, 256> VIRIDIS_TABLE;
extern const std::array<Rgb, 256> INFERNO_TABLE;

}  // namespace matimage

#endif
