// Text in the pictures: an outline font rendered by FreeType (antialiased, any size), read from
// a font file the shell loads (DejaVu Sans on Debian, fonts-dejavu-core).
#ifndef PADVIEW_FONT_H
#define PADVIEW_FONT_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "raster.h"

namespace padview {

class Font {
  public:
    Font() = default;
    ~Font();
    Font(const Font &) = delete;
    Font &operator=(const Font &) = delete;

    // Takes the bytes of a TrueType/OpenType file. False with a message in err.
    bool load(std::vector<uint8_t> bytes, std::string &err);
    bool ok() const { return face_ != nullptr; }

    // Draws UTF-8 text (invalid bytes as '?') with the top of its line at y, px pixels high,
    // blended over what is there; returns the width drawn. Without a font nothing is drawn.
    int draw(Image &img, int x, int y, std::string_view text, int px, Rgb colour) const;
    int width(std::string_view text, int px) const;

  private:
    int render(Image *img, int x, int y, std::string_view text, int px, Rgb colour) const;
    std::vector<uint8_t> bytes_;
    void *library_ = nullptr;  // FT_Library
    void *face_ = nullptr;     // FT_Face
};

// The font file looked for: $PADVIEW_FONT, else DejaVu Sans where Debian puts it.
std::vector<std::string> font_candidates(const char *env_font);

}  // namespace padview

#endif
