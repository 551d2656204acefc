// The mat's ASCII protocol: one image as a group of 28 text lines of 16 decimal values.
//
// A group is the identification line (when the mat has one), the 28 data lines and one empty line.
// Sent back to back, every empty line is therefore followed by the identification line, so a
// reader that waits for two empty lines and then reads a line finds it wherever it started.
#ifndef MATSIM_ASCII_ENCODER_H
#define MATSIM_ASCII_ENCODER_H

#include <string>

#include "record_encoder.h"

namespace matsim {

struct AsciiFormat {
    bool crlf = true;       // line ends "\r\n"; false: "\n"
    bool has_ident = true;  // false: a standard mat, groups begin with a data line
    std::string ident = "S-1";
};

// Appends one group to out.
void append_ascii_group(std::string &out, const Image &values, const AsciiFormat &fmt);
std::string encode_ascii_group(const Image &values, const AsciiFormat &fmt);

// One image as padstream prints the A layout, without the line end: "v0,v1,...,v447".
std::string image_line(const Image &values);

}  // namespace matsim

#endif
