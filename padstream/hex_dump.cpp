/*
 * Prints bytes as hex text, breaking lines where 0xFF runs end.
 */
#include "hex_dump.h"

#include "texts.h"

void HexDump::feed(unsigned char c) {
    if (c0 == 0xFF && c != 0xFF) fputc('\n', out_);
    fprintf(out_, TXT_HEX_BYTE, c);
    c0 = c;
}
