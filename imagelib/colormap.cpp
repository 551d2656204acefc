/*
 * Maps a value on a scale to a colour, and that colour to the closest one a terminal can show.
 * colormap_index turns the value into a position 0 to 255, colormap_table holds the full colour
 * for that position, and the xterm and 16-colour tables hold the terminal's number for it.
 * Closeness is measured in OKLab, to which both the colour and the palette are converted first.
 * Palettes and terminal tables are built on first use and then kept, so drawing an image costs
 * only lookups.
 */
#include "colormap.h"

#include <cmath>
#include <cstdlib>

namespace matimage {

namespace {

// Ten bands from deep blue through cyan, green and yellow to red, as clinical pressure scales
// use them: equal steps of the scale get clearly separated colours.
constexpr std::array<Rgb, 10> CLINICAL_BANDS = {{
    {0, 0, 140},
    {0, 60, 230},
    {0, 140, 255},
    {0, 210, 230},
    {0, 190, 110},
    {120, 215, 0},
    {250, 230, 0},
    {255, 160, 0},
    {250, 80, 0},
    {210, 0, 0},
}};

std::array<Rgb, 256> make_clinical() {
    std::array<Rgb, 256> t{};
    // Integer division spreads 256 entries over ten bands of 25 or 26: i = 25 gives 250 / 256 = 0,
    // i = 26 gives 260 / 256 = 1, and i = 255 gives 2550 / 256 = 9, the last band.
    for (int i = 0; i < 256; ++i)
        t[i] = CLINICAL_BANDS[i * 10 / 256];
    return t;
}

const std::array<Rgb, 256> CLINICAL_TABLE = make_clinical();

// xterm's default values of the 16 basic colours.
constexpr Rgb ANSI16[16] = {
    {0, 0, 0},     {205, 0, 0},     {0, 205, 0},     {205, 205, 0},   {0, 0, 238}, {205, 0, 205},
    {0, 205, 205}, {229, 229, 229}, {127, 127, 127}, {255, 0, 0},     {0, 255, 0}, {255, 255, 0},
    {92, 92, 255}, {255, 0, 255},   {0, 255, 255},   {255, 255, 255},
};

struct Lab {
    double l, a, b;
};

// Undoes the sRGB transfer curve, because the mixing in to_oklab needs linear light. Bytes up to
// 10 (10 / 255 = 0.039) fall on the straight part, 11 and above on the power curve.
double linear(uint8_t v) {
    double c = v / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// OKLab (Björn Ottosson, 2020): equal distances look about equally different.
Lab to_oklab(Rgb c) {
    double r = linear(c.r), g = linear(c.g), b = linear(c.b);
    // Each row of weights adds up to 1, so white gives l = m = s = 1 and greys end with a and b
    // close to 0.
    double l = std::cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
    double m = std::cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
    double s = std::cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
    return {0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
            1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
            0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s};
}

// Compares squared distances, which order the same way as the distances and need no root. The
// strict comparison keeps the lower index on a tie.
int nearest(Lab c, const Lab *palette, int n) {
    int best = 0;
    double best_d = 1e300;
    for (int i = 0; i < n; ++i) {
        double dl = c.l - palette[i].l, da = c.a - palette[i].a, db = c.b - palette[i].b;
        double d = dl * dl + da * da + db * db;
        if (d < best_d) best_d = d, best = i;
    }
    return best;
}

}  // namespace

std::optional<ColorMapId> colormap_by_name(std::string_view name) {
    if (name == "viridis") return ColorMapId::VIRIDIS;
    if (name == "inferno") return ColorMapId::INFERNO;
    if (name == "clinical") return ColorMapId::CLINICAL;
    return std::nullopt;
}

const std::array<Rgb, 256> &colormap_table(ColorMapId id) {
    switch (id) {
        case ColorMapId::INFERNO:
            return INFERNO_TABLE;
        case ColorMapId::CLINICAL:
            return CLINICAL_TABLE;
        case ColorMapId::VIRIDIS:
            break;
    }
    return VIRIDIS_TABLE;
}

namespace {

// MAP is a template argument, so each mapping gets static tables of its own. The first call builds
// the tables of all three colour maps, whichever id it asks for.
template <uint8_t (*MAP)(Rgb)>
const std::array<uint8_t, 256> &palette_table(ColorMapId id) {
    auto make = [](ColorMapId m) {
        std::array<uint8_t, 256> t{};
        for (int i = 0; i < 256; ++i)
            t[i] = MAP(colormap_table(m)[i]);
        return t;
    };
    static const std::array<uint8_t, 256> VIRIDIS_X = make(ColorMapId::VIRIDIS);
    static const std::array<uint8_t, 256> INFERNO_X = make(ColorMapId::INFERNO);
    static const std::array<uint8_t, 256> CLINICAL_X = make(ColorMapId::CLINICAL);
    switch (id) {
        case ColorMapId::INFERNO:
            return INFERNO_X;
        case ColorMapId::CLINICAL:
            return CLINICAL_X;
        case ColorMapId::VIRIDIS:
            break;
    }
    return VIRIDIS_X;
}

}  // namespace

const std::array<uint8_t, 256> &colormap_xterm_table(ColorMapId id) {
    return palette_table<rgb_to_xterm256>(id);
}

const std::array<uint8_t, 256> &colormap_ansi16_table(ColorMapId id) {
    return palette_table<rgb_to_ansi16>(id);
}

uint8_t colormap_index(double v, double lo, double hi) {
    if (!(hi > lo) || !(v > lo)) return 0;  // also catches NaN
    if (v >= hi) return 255;
    // Adding 0.5 before the cast rounds to nearest: 5 on a scale of 0 to 10 gives 127.5 + 0.5 =
    // 128. The checks above keep the quotient between 0 and 1, so the result fits a byte.
    return static_cast<uint8_t>((v - lo) / (hi - lo) * 255.0 + 0.5);
}

Rgb xterm256_rgb(uint8_t index) {
    static constexpr uint8_t LEVELS[6] = {0, 95, 135, 175, 215, 255};
    if (index >= 232) {
        uint8_t g = static_cast<uint8_t>(8 + 10 * (index - 232));
        return {g, g, g};
    }
    if (index >= 16) {
        // The cube counts blue fastest: k = 36 * r + 6 * g + b. Index 208 gives k = 192, levels 5,
        // 2 and 0, so the colour is 255, 135, 0.
        int k = index - 16;
        return {LEVELS[k / 36], LEVELS[k / 6 % 6], LEVELS[k % 6]};
    }
    return ANSI16[index];
}

uint8_t rgb_to_xterm256(Rgb c) {
    static const std::array<Lab, 240> PALETTE = [] {
        std::array<Lab, 240> p{};
        for (int i = 0; i < 240; ++i)
            p[i] = to_oklab(xterm256_rgb(static_cast<uint8_t>(16 + i)));
        return p;
    }();
    // The palette array starts at entry 16, so the offset goes back on: pure red matches position
    // 180 and returns 196.
    return static_cast<uint8_t>(16 + nearest(to_oklab(c), PALETTE.data(), 240));
}

uint8_t rgb_to_ansi16(Rgb c) {
    static const std::array<Lab, 16> PALETTE = [] {
        std::array<Lab, 16> p{};
        for (int i = 0; i < 16; ++i)
            p[i] = to_oklab(ANSI16[i]);
        return p;
    }();
    return static_cast<uint8_t>(nearest(to_oklab(c), PALETTE.data(), 16));
}

}  // namespace matimage
