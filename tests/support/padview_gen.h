// Test input for padview: images as padstream prints them, and a small model of a terminal
// screen that reads back padview's ANSI output.
#ifndef PADVIEW_TEST_GEN_H
#define PADVIEW_TEST_GEN_H

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "colormap.h"
#include "frame.h"

namespace matimage_test {

using matimage::CELLS;
using matimage::COLS;
using matimage::Frame;
using matimage::ROWS;

// Cells that are not listed stay 0, and a later entry for the same index wins. Indexes count row
// by row, as b_block prints them.
inline Frame frame_with(std::initializer_list<std::pair<int, uint16_t>> cells) {
    Frame f{};
    for (auto [i, v] : cells)
        f[i] = v;
    return f;
}

// Every cell different, so a shifted or transposed value shows.
inline Frame ramp(int seed) {
    Frame f{};
    // 7 shares no factor with 1000, so two cells can be equal only when their indexes are 1000
    // apart. Seed 1 gives 131, 138, 145 and so on.
    for (int i = 0; i < CELLS; ++i)
        f[i] = static_cast<uint16_t>((i * 7 + seed * 131) % 1000);
    return f;
}

inline std::string a_line(const Frame &f) {
    std::string s;
    for (int i = 0; i < CELLS; ++i) {
        if (i) s += ',';
        s += std::to_string(f[i]);
    }
    return s + "\n";
}

inline std::string b_block(const Frame &f) {
    std::string s;
    for (int i = 0; i < CELLS; ++i) {
        s += std::to_string(f[i]);
        // A row's last cell gets a newline in place of the comma, so the newline added at the end
        // leaves an empty line behind the block.
        s += (i + 1) % COLS == 0 ? "\n" : ",";
    }
    return s + "\n";
}

// One character cell of the screen: its text and colours (-1: default).
struct ScreenCell {
    std::string text = " ";
    int fg = -1, bg = -1;  // 0xRRGGBB for 24-bit colour, or 0x1000000 + index for 256 colours
};

// One above the largest 24-bit colour, 0xFFFFFF, so an indexed colour never equals an RGB one:
// index 196 is stored as 0x10000C4.
constexpr int XTERM = 0x1000000;

// Packs the same way as the 38;2 and 48;2 cases in csi, so a test can compare the result with a
// cell's fg or bg: 255, 128, 0 gives 0xFF8000.
inline int rgb_code(matimage::Rgb c) {
    return (c.r << 16) | (c.g << 8) | c.b;
}

// Applies the sequences padview uses: CUP/home, ED 2, EL, SGR 0 / 38 / 48, DEC private modes
// (recorded), CR, LF and UTF-8 text.
class Screen {
  public:
    static constexpr int W = 120, H = 40;
    Screen() : cells_(H, std::vector<ScreenCell>(W)) {}

    // Cursor and colours carry over from one call to the next, but a sequence cut off at the end
    // of s does not: it is dropped, so pass sequences whole.
    void feed(const std::string &s) {
        size_t i = 0;
        while (i < s.size()) {
            unsigned char c = static_cast<unsigned char>(s[i]);
            if (c == 0x1b && i + 1 < s.size() && s[i + 1] == '[') {
                size_t j = i + 2;
                std::string params;
                while (j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])) ||
                                        s[j] == ';' || s[j] == '?'))
                    params += s[j++];
                if (j >= s.size()) break;
                csi(params, s[j]);
                i = j + 1;
            } else if (c == '\r') {
                x_ = 0, ++i;
            } else if (c == '\n') {
                // Moves down only; the column stays until a CR. On the bottom row the cursor stays
                // put and nothing scrolls.
                if (y_ < H - 1) ++y_;
                ++i;
            } else {
                // The lead byte tells the length of a UTF-8 character, so the bytes E2 96 80 are
                // taken together and fill one cell.
                size_t len = c < 0x80 ? 1 : (c >= 0xf0 ? 4 : (c >= 0xe0 ? 3 : 2));
                // Text beyond the right edge is dropped, not wrapped, though the column goes on
                // counting.
                if (x_ < W && y_ < H) cells_[y_][x_] = {s.substr(i, len), fg_, bg_};
                ++x_;
                i += len;
            }
        }
    }
    const ScreenCell &at(int row, int col) const { return cells_[row][col]; }
    // Offsets in the result are bytes, so they differ from columns once a cell holds a multi-byte
    // character.
    std::string line(int row) const {
        std::string s;
        for (const auto &c : cells_[row])
            s += c.text;
        return s;
    }
    bool cursor_hidden() const { return cursor_hidden_; }

  private:
    // An omitted number counts as 0: "38;5;196" gives 38, 5, 196 and an empty string gives a
    // single 0. The result is therefore never empty, and ESC[m works as a reset.
    std::vector<int> numbers(const std::string &p) {
        std::vector<int> v;
        int cur = 0;
        bool have = false;
        for (char ch : p) {
            if (ch == ';')
                v.push_back(have ? cur : 0), cur = 0, have = false;
            else if (std::isdigit(static_cast<unsigned char>(ch)))
                cur = cur * 10 + (ch - '0'), have = true;
        }
        v.push_back(have ? cur : 0);
        return v;
    }
    void csi(const std::string &params, char f) {
        if (!params.empty() && params[0] == '?') {
            if (params == "?25") {
                if (f == 'l') cursor_hidden_ = true;
                if (f == 'h') cursor_hidden_ = false;
            }
            return;
        }
        std::vector<int> n = numbers(params);
        switch (f) {
            case 'H':
                // Positions are sent counting from 1 and kept from 0: "3;10" means row 2, column
                // 9. Without parameters the cursor goes home.
                y_ = (params.empty() ? 1 : n[0]) - 1, x_ = n.size() > 1 ? n[1] - 1 : 0;
                break;
            case 'J':
                for (auto &row : cells_)
                    row.assign(W, ScreenCell{});
                break;
            case 'K':
                // Erased cells get the default colours, not the current background.
                for (int x = x_; x < W; ++x)
                    cells_[y_][x] = ScreenCell{};
                break;
            case 'm':
                // A colour's arguments are skipped once used, otherwise a 0 among them would be
                // taken for a reset. "0;38;2;255;0;0;48;5;16" resets, then sets fg to 0xFF0000 and
                // bg to XTERM + 16.
                for (size_t k = 0; k < n.size(); ++k) {
                    int *target = n[k] == 38 ? &fg_ : (n[k] == 48 ? &bg_ : nullptr);
                    if (n[k] == 0) fg_ = bg_ = -1;
                    if (!target || k + 1 >= n.size()) continue;
                    if (n[k + 1] == 2 && k + 4 < n.size()) {
                        *target = (n[k + 2] << 16) | (n[k + 3] << 8) | n[k + 4];
                        k += 4;
                    } else if (n[k + 1] == 5 && k + 2 < n.size()) {
                        *target = XTERM + n[k + 2];
                        k += 2;
                    }
                }
                break;
            default:
                break;
        }
    }
    std::vector<std::vector<ScreenCell>> cells_;
    int x_ = 0, y_ = 0, fg_ = -1, bg_ = -1;
    bool cursor_hidden_ = false;
};

}  // namespace matimage_test

#endif
