// padstream's hex dump (-b): every byte comes out as " %02x", with a line feed in front of a
// record's first byte, so the output is exactly three characters per byte plus the line feeds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "hex_dump.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    char *text = nullptr;
    size_t len = 0;
    FILE *out = open_memstream(&text, &len);
    if (out == nullptr) return 0;
    HexDump dump(out);
    for (size_t i = 0; i < size; ++i)
        dump.feed(data[i]);
    std::fclose(out);
    size_t feeds = 0;
    for (size_t i = 0; i < len; ++i)
        feeds += text[i] == '\n';
    if (len != 3 * size + feeds) __builtin_trap();
    std::free(text);
    return 0;
}
