/*
 * Turns received bytes, one at a time, into progress kept in each recogniser's own object. The
 * binary matcher compares all eight bits; the others test only the low seven, so a set bit 7 does
 * not upset them.
 */
#include "recognisers.h"

const unsigned char bin_pattern[BIN_PATTERN_LEN] = {0xFF, 0xFF, 0x78, 0x78, 0x78, 0x78, 0xFF,
                                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x4C};

namespace {

bool is_digit(unsigned char c) {
    return c >= '0' && c <= '9';
}
bool is_upper(unsigned char c) {
    return c >= 'A' && c <= 'Z';
}
bool is_lower(unsigned char c) {
    return c >= 'a' && c <= 'z';
}

}  // namespace

bool bin_byte_matches(unsigned char p, unsigned char c) {
    switch (p) {
        case 0x78:
            return is_digit(c) || is_upper(c) || is_lower(c);
        case 0x4C:
            return is_upper(c);
        default:
            return c == p;
    }
}

bool BinPatternMatcher::feed(unsigned char c) {
    if (!bin_byte_matches(bin_pattern[pos_], c)) {
        pos_ = 0;
        return false;
    }
    last_ = c;
    if (++pos_ < BIN_PATTERN_LEN) return false;
    pos_ = 0;
    return true;
}

void AsciiRun::feed(unsigned char c) {
    c &= 0x7F;
    if (is_digit(c) || c == ',' || c == '\n' || c == '\r') {
        ++n_;
    } else {
        n_ = 0;
    }
}

bool BlankLineWait::feed(unsigned char c) {
    c &= 0x7F;
    if (c == '\r') return false;
    // LF CR LF CR LF counts two: the first LF only sets c0_, and the CRs return above without
    // changing it.
    if (c == '\n' && c0_ == '\n') ++count_;
    c0_ = c;
    return count_ >= 2;
}

bool IdentReader::feed(unsigned char c) {
    // A full buffer stays complete: bytes fed after the end are not kept.
    if (len_ >= IDENT_BUF_LEN - 1) return true;
    const unsigned char low = c & 0x7F;
    if (low == '\n' || low == '\r' || (len_ == 0 && is_digit(low))) {
        buf_[len_] = '\0';
        return true;
    }
    buf_[len_++] = static_cast<char>(c);
    buf_[len_] = '\0';
    // With room for 60, the 59th stored byte completes the line and its NUL takes the last place.
    return len_ == IDENT_BUF_LEN - 1;
}
