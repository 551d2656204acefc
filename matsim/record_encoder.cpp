/*
 * Builds the mat's records byte by byte in wire order. The encode functions start an empty vector
 * and pass it to the append functions, which add to whatever it already holds. The check is
 * gathered in the loop that writes the data, so it covers the bytes after clamping or filtering.
 * image_check and status_check work out the same value separately and must stay in step with those
 * loops.
 */
#include "record_encoder.h"

namespace matsim {

namespace {

void append_ff(std::vector<std::uint8_t> &out, int n) {
    for (int i = 0; i < n; ++i)
        out.push_back(0xFF);
}

void append_check(std::vector<std::uint8_t> &out, std::uint16_t check) {
    for (char c : check_field(check))
        out.push_back(static_cast<std::uint8_t>(c));
}

}  // namespace

std::uint16_t image_check(const Image &values) {
    std::uint16_t x = 0;
    for (std::uint16_t v : values)
        x ^= clamp_value(v);
    return x;
}

std::string status_text_bytes(std::string_view text) {
    std::string s;
    s.reserve(text.size());
    for (char c : text) {
        // Without the cast, a signed char holding 0xFF would compare as -1 and slip through.
        if (static_cast<unsigned char>(c) != 0xFF) s.push_back(c);
    }
    if (s.empty()) s.push_back(' ');
    return s;
}

std::uint16_t status_check(std::string_view text) {
    std::uint16_t x = 0;
    // Single bytes are XORed, so the upper check byte stays 0: "AB" gives 0x41 ^ 0x42 = 0x03, sent
    // as "0003".
    for (char c : status_text_bytes(text))
        x ^= static_cast<unsigned char>(c);
    return x;
}

std::array<char, 4> check_field(std::uint16_t check) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    return {HEX[(check >> 12) & 0xF], HEX[(check >> 8) & 0xF], HEX[(check >> 4) & 0xF],
            HEX[check & 0xF]};
}

void append_image(std::vector<std::uint8_t> &out, char kind, const Image &values,
                  int separator_len) {
    // With a separator of 1 this is 6 + 3 + 1 + 896 + 2 + 4 = 912 further bytes.
    out.reserve(out.size() + SYNC_LEN + 3 + static_cast<std::size_t>(separator_len) + 2 * N_VALUES +
                2 + 4);
    append_ff(out, static_cast<int>(SYNC_LEN));
    out.push_back(kind == 'B' ? 'B' : 'A');
    out.push_back(0x1C);  // 28 rows
    out.push_back(0x10);  // 16 values per row
    append_ff(out, separator_len < 1 ? 1 : separator_len);
    std::uint16_t x = 0;
    for (std::uint16_t raw : values) {
        std::uint16_t v = clamp_value(raw);
        x ^= v;
        // High byte first: 0xFFFF is clamped and leaves as FE FF, so FF where a value would start
        // can only be the end mark.
        out.push_back(static_cast<std::uint8_t>(v >> 8));
        out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    }
    append_ff(out, 2);
    append_check(out, x);
}

void append_status(std::vector<std::uint8_t> &out, std::string_view text, int separator_len) {
    const std::string body = status_text_bytes(text);
    append_ff(out, static_cast<int>(SYNC_LEN));
    for (char c : std::string_view("STAT"))
        out.push_back(static_cast<std::uint8_t>(c));
    append_ff(out, separator_len < 1 ? 1 : separator_len);
    std::uint16_t x = 0;
    for (char c : body) {
        x ^= static_cast<unsigned char>(c);
        out.push_back(static_cast<std::uint8_t>(c));
    }
    append_ff(out, 2);
    append_check(out, x);
}

std::vector<std::uint8_t> encode_image(char kind, const Image &values, int separator_len) {
    std::vector<std::uint8_t> out;
    append_image(out, kind, values, separator_len);
    return out;
}

std::vector<std::uint8_t> encode_status(std::string_view text, int separator_len) {
    std::vector<std::uint8_t> out;
    append_status(out, text, separator_len);
    return out;
}

}  // namespace matsim
