// The numbers of the mat's binary record stream, for every program that reads or writes it.
//
// A record: a sync run of 0xFF, the description ("A\x1c\x10", "B\x1c\x10" or "STAT"), a separator
// of one or more 0xFF, the data field (448 values of two bytes, high byte first, or a status
// text), an end mark of 0xFF and the check field: the XOR of the values (or of the text's bytes)
// as four hexadecimal characters. The first 0xFF of the next sync run ends the check field.
#ifndef MAT_WIRE_FORMAT_H
#define MAT_WIRE_FORMAT_H

#include <cstddef>
#include <cstdint>

namespace mat {

inline constexpr unsigned char FRAME_BYTE = 0xFF;

// An image: 28 rows of 16 values; the description's second and third bytes carry the two.
inline constexpr std::size_t N_ROWS = 28;
inline constexpr std::size_t N_COLS = 16;
inline constexpr std::size_t N_VALUES = N_ROWS * N_COLS;  // 448
// A value's high byte of 0xFF would end the data field, so this is the largest that can travel.
inline constexpr std::uint16_t MAX_VALUE = 0xFEFF;

// What a mat sends.
inline constexpr std::size_t SYNC_LEN = 6;      // 0xFF bytes of a sync run
inline constexpr std::size_t END_MARK_LEN = 2;  // 0xFF bytes after the last value
inline constexpr std::size_t CHECK_LEN = 4;     // hexadecimal characters of the check field
inline constexpr unsigned char DESCR_A[] = {'A', N_ROWS, N_COLS};
inline constexpr unsigned char DESCR_B[] = {'B', N_ROWS, N_COLS};
inline constexpr unsigned char DESCR_STAT[] = {'S', 'T', 'A', 'T'};

// What a reader accepts: a sync run of at least MIN_SYNC before the first record, a description
// and a check field of at most MAX_DESCR_LEN and MAX_CHECK_LEN bytes, and
// a data field of fewer than DATA_LIMIT entries (a record reaching it is abandoned).
inline constexpr std::size_t MIN_SYNC = 4;
inline constexpr std::size_t MAX_DESCR_LEN = 20;
inline constexpr std::size_t MAX_CHECK_LEN = 20;
inline constexpr std::size_t DATA_LIMIT = 2000;

// The 13 bytes around a record boundary that tell a binary mat: end mark, four check
// characters, the next sync run, the next description's first letter.
inline constexpr std::size_t BOUNDARY_PATTERN_LEN = END_MARK_LEN + CHECK_LEN + SYNC_LEN + 1;
static_assert(BOUNDARY_PATTERN_LEN == 13);

}  // namespace mat

#endif
