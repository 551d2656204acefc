// The mat's binary records as bytes: pressure images (kind A or B) and status records.
//
// A record on the wire: six 0xFF (sync run; the first also ends the previous record's check
// field), the description ("A\x1c\x10", "B\x1c\x10" or "STAT"), a separator of one or more 0xFF,
// the data field, the end mark FF FF and four upper-case hex characters of the XOR check.
#ifndef MATSIM_RECORD_ENCODER_H
#define MATSIM_RECORD_ENCODER_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace matsim {

constexpr std::size_t N_VALUES = 448;  // values of one pressure image
constexpr std::size_t N_ROWS = 28;     // rows of the B layout
constexpr std::size_t N_COLS = 16;     // values per row
constexpr std::size_t SYNC_LEN = 6;
constexpr std::uint16_t MAX_VALUE = 0xFEFF;  // a high byte of 0xFF would end the data field

using Image = std::array<std::uint16_t, N_VALUES>;

// The value as it can travel: at most MAX_VALUE.
constexpr std::uint16_t clamp_value(std::uint16_t v) {
    return v > MAX_VALUE ? MAX_VALUE : v;
}

// XOR of the (clamped) values, the check an image record carries.
std::uint16_t image_check(const Image &values);
// XOR of the text bytes as the status record carries them (see status_text_bytes).
std::uint16_t status_check(std::string_view text);
// Four upper-case hex digits, most significant first.
std::array<char, 4> check_field(std::uint16_t check);

// The bytes a status record carries for text: 0xFF bytes cannot travel and are dropped; an empty
// text (which would be no record) becomes a single blank.
std::string status_text_bytes(std::string_view text);

// kind is 'A' or 'B' (anything else is taken as 'A'); separator_len is at least 1.
std::vector<std::uint8_t> encode_image(char kind, const Image &values, int separator_len = 1);
std::vector<std::uint8_t> encode_status(std::string_view text, int separator_len = 1);

// The same, appended to out (no allocation once out has room).
void append_image(std::vector<std::uint8_t> &out, char kind, const Image &values,
                  int separator_len = 1);
void append_status(std::vector<std::uint8_t> &out, std::string_view text, int separator_len = 1);

}  // namespace matsim

#endif
