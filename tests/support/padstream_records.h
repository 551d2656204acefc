// Mat record bytes for padstream's tests, with every field under the test's control, so that
// malformed records (short sync runs, odd value counts, long check fields) are as easy to build as
// good ones.
#ifndef MAT_TEST_PADSTREAM_RECORDS_H
#define MAT_TEST_PADSTREAM_RECORDS_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace padtest {

using Values = std::vector<uint16_t>;

inline std::string ff(int n) {
    return std::string(static_cast<size_t>(n), '\xFF');
}

inline std::string values_field(const Values &v) {
    std::string s;
    for (uint16_t x : v) {
        s += static_cast<char>(x >> 8);
        s += static_cast<char>(x & 0xFF);
    }
    return s;
}

inline uint16_t xor_of(const Values &v) {
    uint16_t c = 0;
    for (uint16_t x : v)
        c ^= x;
    return c;
}

inline uint16_t xor_of(const std::string &text) {
    uint16_t c = 0;
    for (unsigned char x : text)
        c ^= x;
    return c;
}

inline std::string hex4(unsigned v) {
    char b[16];
    snprintf(b, sizeof b, "%04X", v);
    return b;
}

// One record as the mat sends it; the first sync byte also ends the previous check field. A
// stream must end with a 0xFF (the next sync run) for its last record to be evaluated.
struct Record {
    std::string description = "A\x1c\x10";
    std::string data;
    std::string check;
    int sync = 6;
    int separator = 1;
    int end_mark = 2;
    std::string bytes() const {
        return ff(sync) + description + ff(separator) + data + ff(end_mark) + check;
    }
};

inline Record image(const Values &v, char kind = 'A') {
    Record r;
    r.description = std::string(1, kind) + "\x1c\x10";
    r.data = values_field(v);
    r.check = hex4(xor_of(v));
    return r;
}

inline Record status(const std::string &text) {
    Record r;
    r.description = "STAT";
    r.data = text;
    r.check = hex4(xor_of(text));
    return r;
}

// 448 values: the given ones first, zeros behind.
inline Values image_values(Values head = {}, size_t n = 448) {
    head.resize(n, 0);
    return head;
}

// The A layout line padstream prints for v.
inline std::string a_line(const Values &v) {
    std::string s;
    for (size_t i = 0; i < v.size(); i++) {
        if (i) s += ',';
        s += std::to_string(v[i]);
    }
    return s + "\n";
}

}  // namespace padtest

#endif
