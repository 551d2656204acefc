// The business's logo for the printed report: a PNG file read once at the start, bounded in
// size and checked to be a PNG by its signature (matd serves it as it is, never decodes it).
#ifndef MATD_LOGO_H
#define MATD_LOGO_H

#include <cstddef>
#include <string>
#include <string_view>

namespace matd {

constexpr size_t MAX_LOGO_BYTES = 512 * 1024;

// Whether the bytes begin with the PNG signature.
bool png_signature(std::string_view bytes);

// Reads the file into bytes; false with error ("cannot read ...", "... is no PNG", "... is
// larger than 512 KB").
bool read_logo(const std::string &path, std::string &bytes, std::string &error);

}  // namespace matd

#endif
