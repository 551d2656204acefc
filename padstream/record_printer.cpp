/*
 * Formats accepted records as text. An image is built in one stack buffer from a table of digit
 * pairs and reaches the stream in a single fwrite, while a status text goes out byte by byte, with
 * a flushed copy in the log if there is one. sink() exposes both paths as plain function pointers
 * that take the printer back from the context argument.
 */
#include "record_printer.h"

#include <cstring>

#include "texts.h"
#include "wire_format.h"

namespace {

using mat::N_COLS;
using mat::N_VALUES;

const char DIGITS2[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Copies pair v of the table, so v must be 0..99; 7 gives "07". No NUL is written.
char *put2(char *p, unsigned v) {
    memcpy(p, DIGITS2 + 2 * v, 2);
    return p + 2;
}

// Decimal digits of a value of 0..65535 (what "%d" gives for it), written at p; returns the end.
char *put_decimal(char *p, unsigned v) {
    if (v < 10) {
        *p++ = static_cast<char>('0' + v);
    } else if (v < 100) {
        p = put2(p, v);
    } else if (v < 1000) {
        *p++ = static_cast<char>('0' + v / 100);
        p = put2(p, v % 100);
    } else if (v < 10000) {
        p = put2(p, v / 100);
        p = put2(p, v % 100);
    } else {
        *p++ = static_cast<char>('0' + v / 10000);
        // For 40305 the 4 is already out and 305 remains; the pairs "03" and "05" keep the inner
        // zeros.
        v %= 10000;
        p = put2(p, v / 100);
        p = put2(p, v % 100);
    }
    return p;
}

}  // namespace

void RecordPrinter::status(const int *text, int n) {
    fputs(TXT_STATUS_PREFIX, out_);
    if (log_ != nullptr) fputs(TXT_STATUS_LOG_PREFIX, log_);
    for (int i = 0; i < n; i++) {
        fputc(text[i], out_);
        if (log_ != nullptr) fputc(text[i], log_);
    }
    if (log_ != nullptr) {
        fputc('\n', log_);
        fflush(log_);
    }
    fputc('\n', out_);
}

void RecordPrinter::image(const int *values, bool layout_b) {
    // The whole image is formatted here and written at once; values are 0..65279, so at most
    // five digits and one separator each.
    char line[N_VALUES * 7 + 2];
    char *p = line;
    for (size_t i = 0; i < N_VALUES; i++) {
        int v = values[i];
        if (i != 0 && !(layout_b && i % N_COLS == 0)) *p++ = ',';
        p = put_decimal(p, static_cast<unsigned>(v));
        // After the last row this line feed and the one behind the loop together make the empty
        // line that ends a B image.
        if (layout_b && (i + 1) % N_COLS == 0) *p++ = '\n';
    }
    *p++ = '\n';
    fwrite(line, 1, static_cast<size_t>(p - line), out_);
}

// The sink keeps a bare pointer to this printer, so the printer must outlive it.
RecordSink RecordPrinter::sink() {
    return RecordSink{[](void *ctx, const int *values, bool layout_b) {
                          static_cast<RecordPrinter *>(ctx)->image(values, layout_b);
                      },
                      [](void *ctx, const int *text, int n) {
                          static_cast<RecordPrinter *>(ctx)->status(text, n);
                      },
                      this};
}
