/*
 * Prints images as decimal text, either as a group of lines or as one comma-separated line. Both
 * forms pass each value through clamp_value and append_number, and both read the image row by row.
 */
#include "ascii_encoder.h"

#include <charconv>

namespace matsim {

namespace {

void append_number(std::string &out, unsigned v) {
    char buf[8];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    // to_chars writes no terminating null; res.ptr marks the end of the digits.
    out.append(buf, res.ptr);
}

}  // namespace

void append_ascii_group(std::string &out, const Image &values, const AsciiFormat &fmt) {
    const char *eol = fmt.crlf ? "\r\n" : "\n";
    if (fmt.has_ident) {
        out += fmt.ident;
        out += eol;
    }
    for (std::size_t r = 0; r < N_ROWS; ++r) {
        for (std::size_t c = 0; c < N_COLS; ++c) {
            if (c) out.push_back(',');
            append_number(out, clamp_value(values[r * N_COLS + c]));
        }
        out += eol;
    }
    out += eol;
}

std::string encode_ascii_group(const Image &values, const AsciiFormat &fmt) {
    std::string out;
    append_ascii_group(out, values, fmt);
    return out;
}

std::string image_line(const Image &values) {
    std::string out;
    // Room for four digits and a comma per value, 448 * 5 = 2240 bytes; a longer text would still
    // fit, as the string grows.
    out.reserve(N_VALUES * 5);
    for (std::size_t i = 0; i < N_VALUES; ++i) {
        if (i) out.push_back(',');
        append_number(out, clamp_value(values[i]));
    }
    return out;
}

}  // namespace matsim
