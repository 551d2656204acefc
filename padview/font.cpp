/*
 * Loads an outline font from memory and draws or measures UTF-8 text with it. Drawing and
 * measuring share one loop over the code points, which differ in whether an image is passed, so
 * both advance the pen by the same rule. Until a font has loaded, both return 0. The face reads
 * from the byte buffer the object keeps, so that buffer has to stay in place as long as the face.
 */
#include "font.h"

#include <ft2build.h>
#include FT_FREETYPE_H

namespace padview {

namespace {

// Next code point of UTF-8 text; invalid bytes give '?'.
uint32_t next_code_point(std::string_view s, size_t &i) {
    unsigned char c = static_cast<unsigned char>(s[i++]);
    if (c < 0x80) return c;
    // len counts the bytes that follow the lead byte. Stray continuation bytes, 0xc0, 0xc1 and
    // anything above 0xf4 cannot start a character and give -1.
    int len = c >= 0xc2 && c <= 0xdf
                  ? 1
                  : (c >= 0xe0 && c <= 0xef ? 2 : (c >= 0xf0 && c <= 0xf4 ? 3 : -1));
    if (len < 0 || i + static_cast<size_t>(len) > s.size()) return '?';
    uint32_t cp = c & (len == 1 ? 0x1f : (len == 2 ? 0x0f : 0x07));
    for (int k = 0; k < len; ++k) {
        unsigned char d = static_cast<unsigned char>(s[i]);
        // The offending byte is not consumed, so it is decoded afresh: c3 41 gives '?' and then
        // 'A'. A good pair such as c3 a9 gives 3 << 6 | 0x29 = 0xe9.
        if ((d & 0xc0) != 0x80) return '?';
        cp = cp << 6 | (d & 0x3f);
        ++i;
    }
    return cp;
}

}  // namespace

// The face goes first, because closing the library also destroys the faces that belong to it.
// bytes_ is released after this body, when the face no longer needs it.
Font::~Font() {
    if (face_) FT_Done_Face(static_cast<FT_Face>(face_));
    if (library_) FT_Done_FreeType(static_cast<FT_Library>(library_));
}

bool Font::load(std::vector<uint8_t> bytes, std::string &err) {
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib) != 0) {
        err = "FreeType does not start";
        return false;
    }
    // Stored before the face is tried, so the destructor releases the library even when the font
    // is refused; face_ then stays null.
    library_ = lib;
    // FreeType does not copy the memory of a face, hence the bytes are kept in the object.
    bytes_ = std::move(bytes);
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(lib, bytes_.data(), static_cast<FT_Long>(bytes_.size()), 0, &face) !=
        0) {
        err = "not a font FreeType can read";
        return false;
    }
    face_ = face;
    return true;
}

int Font::render(Image *img, int x, int y, std::string_view text, int px, Rgb colour) const {
    if (!face_ || px <= 0) return 0;
    FT_Face face = static_cast<FT_Face>(face_);
    if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(px)) != 0) return 0;
    // FreeType's metrics are in 64ths of a pixel; the shift gives whole pixels. y is the top of
    // the line, so the baseline lies at y + ascender.
    int ascender = static_cast<int>(face->size->metrics.ascender >> 6);
    int pen = x;
    size_t i = 0;
    while (i < text.size()) {
        uint32_t cp = next_code_point(text, i);
        if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f)) cp = '?';
        // Measuring needs the advance alone, so it skips rasterising. A character that fails to
        // load takes no width.
        if (FT_Load_Char(face, cp, img ? FT_LOAD_RENDER : FT_LOAD_DEFAULT) != 0) continue;
        FT_GlyphSlot g = face->glyph;
        if (img) {
            const FT_Bitmap &b = g->bitmap;
            int top = y + ascender - g->bitmap_top, left = pen + g->bitmap_left;
            for (unsigned r = 0; r < b.rows; ++r) {
                for (unsigned c = 0; c < b.width; ++c) {
                    int a = b.buffer[r * static_cast<unsigned>(b.pitch) + c];
                    if (a == 0) continue;
                    int px_x = left + static_cast<int>(c), px_y = top + static_cast<int>(r);
                    Rgb under = img->at(px_x, px_y);
                    // a is the glyph's coverage, 0 to 255, and 127 rounds the division: ink 255
                    // over 0 at coverage 128 gives 128, and coverage 255 gives the ink itself.
                    auto mix = [a](uint8_t u, uint8_t o) {
                        return static_cast<uint8_t>((o * a + u * (255 - a) + 127) / 255);
                    };
                    img->set(
                        px_x, px_y,
                        {mix(under.r, colour.r), mix(under.g, colour.g), mix(under.b, colour.b)});
                }
            }
        }
        pen += static_cast<int>(g->advance.x >> 6);
    }
    return pen - x;
}

int Font::draw(Image &img, int x, int y, std::string_view text, int px, Rgb colour) const {
    return render(&img, x, y, text, px, colour);
}

int Font::width(std::string_view text, int px) const {
    return render(nullptr, 0, 0, text, px, {});
}

std::vector<std::string> font_candidates(const char *env_font) {
    std::vector<std::string> v;
    if (env_font && *env_font) v.push_back(env_font);
    v.push_back("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    return v;
}

}  // namespace padview
