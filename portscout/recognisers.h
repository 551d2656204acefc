// The probe's recognisers, fed one received byte at a time. No system calls here: the probe
// shell reads the bytes and decides about pauses, counts of failed reads and limits.
#ifndef PORTSCOUT_RECOGNISERS_H
#define PORTSCOUT_RECOGNISERS_H

#include <cstddef>

#include "mat_types.h"

// The boundary between two binary records: end mark, four check characters, sync run, and the
// first description byte. 0xFF stands for itself, 'x' for an ASCII letter or digit, 'L' for an
// upper-case ASCII letter.
constexpr size_t BIN_PATTERN_LEN = 13;
extern const unsigned char bin_pattern[BIN_PATTERN_LEN];

// The binary recogniser reads on while it has examined at most this many bytes (so 2001).
constexpr int MAX_BIN_CHARS = 2000;

// The ASCII recogniser: read attempts per speed, and the run it must exceed.
constexpr int MAX_ASCII_ATTEMPTS = 2048;
constexpr int MIN_ASCII_RUN = 200;

// Room for the identification line and its NUL.
constexpr size_t IDENT_BUF_LEN = 60;

// Whether received byte c passes the test of pattern byte p.
bool bin_byte_matches(unsigned char p, unsigned char c);

class BinPatternMatcher {
  public:
    // Tests one byte at the current position; true when it completed the pattern. A byte that
    // fails sends matching back to the start and is not tested again there.
    bool feed(unsigned char c);
    // After a match: MT_SAT_1 when the last byte was 'A' (an A record follows), else MT_STD.
    MATTENTYP mat_type() const { return last_ == 'A' ? MT_SAT_1 : MT_STD; }

  private:
    size_t pos_ = 0;
    unsigned char last_ = 0;
};

// Length of the current run of sensible characters (digits, commas, CR, LF; bit 7 ignored).
class AsciiRun {
  public:
    void feed(unsigned char c);
    int n() const { return n_; }
    bool done() const { return n_ > MIN_ASCII_RUN; }

  private:
    int n_ = 0;
};

// Waits for two empty lines: an LF whose last non-CR predecessor was an LF counts one.
class BlankLineWait {
  public:
    // True once the second empty line has been counted.
    bool feed(unsigned char c);
    int empty_lines() const { return count_; }

  private:
    unsigned char c0_ = 0;
    int count_ = 0;
};

// Collects the identification line: at most IDENT_BUF_LEN - 1 bytes, ended by CR or LF, or by a
// digit in the first position (a data line: no identification). The stop byte is not stored.
class IdentReader {
  public:
    IdentReader() { buf_[0] = '\0'; }
    // True when the line is complete; the byte that ends it is not kept.
    bool feed(unsigned char c);
    // The identification, NUL-terminated, as received (bit 7 kept).
    const char *ident() const { return buf_; }

  private:
    char buf_[IDENT_BUF_LEN];
    size_t len_ = 0;
};

#endif
