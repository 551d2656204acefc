// The hex dump of option -b: every byte as " %02x", with a line feed in front of a byte other than
// 0xFF that follows a 0xFF, so each record starts a line of its own. No system call.
#ifndef PADSTREAM_HEX_DUMP_H
#define PADSTREAM_HEX_DUMP_H

#include <cstdio>

class HexDump {
  public:
    explicit HexDump(FILE *out) : out_(out) {}
    void feed(unsigned char c);

  private:
    FILE *out_;
    unsigned char c0 = 0;  // the byte before c
};

#endif
