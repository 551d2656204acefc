#include "colormap.h"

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
    for (int i = 0; i < 256; ++i)
        t[i] = CLINICAL_BANDS[i * 10 / 256];
    return t;
}

const std::array<Rgb, 256> CLINICAL_TABLE = make_clinical();

int dist2(Rgb a, int r, int g, int b) {
    int dr = a.r - r, dg = a.g - g, db = a.b - b;
    return dr * dr + dg * dg + db * db;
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

const std::array<uint8_t, 256> &colormap_xterm_table(ColorMapId id) {
    auto make = [](ColorMapId m) {
        std::array<uint8_t, 256> t{};
        for (int i = 0; i < 256; ++i)
            t[i] = rgb_to_xterm256(colormap_table(m)[i]);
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

uint8_t colormap_index(double v, double lo, double hi) {
    if (!(hi > lo) || !(v > lo)) return 0;  // also catches NaN
    if (v >= hi) return 255;
    return static_cast<uint8_t>((v - lo) / (hi - lo) * 255.0 + 0.5);
}

uint8_t rgb_to_xterm256(Rgb c) {
    static constexpr int LEVELS[6] = {0, 95, 135, 175, 215, 255};
    auto nearest_level = [](int v) {
        int best = 0;
        for (int k = 1; k < 6; ++k)
            if (std::abs(LEVELS[k] - v) < std::abs(LEVELS[best] - v)) best = k;
        return best;
    };
    int r = nearest_level(c.r), g = nearest_level(c.g), b = nearest_level(c.b);
    int cube = 16 + 36 * r + 6 * g + b;
    int cube_d = dist2(c, LEVELS[r], LEVELS[g], LEVELS[b]);
    // Grey ramp 232..255: 8, 18, ..., 238.
    int avg = (c.r + c.g + c.b) / 3;
    int k = avg < 8 ? 0 : (avg > 238 ? 23 : (avg - 8 + 5) / 10);
    int grey = 8 + 10 * k;
    int grey_d = dist2(c, grey, grey, grey);
    return static_cast<uint8_t>(grey_d < cube_d ? 232 + k : cube);
}

}  // namespace matimage
