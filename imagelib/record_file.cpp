#include "record_file.h"

#include <cinttypes>

namespace matimage {

void RecordWriter::write_header() {
    if (header_done_) return;
    header_done_ = true;
    if (fprintf(out_,
                "#padview-record=1\n#rows=%d\n#columns=%d\n#tare=%zu\n#threshold=%u\n"
                "#start=%s\n"
                "#fields=frame,microseconds,%d values row by row (row r = values r*%d .. "
                "r*%d+%d)\n",
                ROWS, COLS, header_.tare, header_.threshold, header_.start.c_str(), CELLS, COLS,
                COLS, COLS - 1) < 0)
        ok_ = false;
}

void RecordWriter::write_frame(uint64_t frame_no, uint64_t time_us, const Frame &f, Layout layout) {
    write_header();
    if (!layout_done_) {
        // The layout is known with the first image only.
        layout_done_ = true;
        if (fprintf(out_, "#layout=%c\n", layout == Layout::B ? 'B' : 'A') < 0) ok_ = false;
    }
    char line[CELLS * 6 + 64];
    int n = snprintf(line, sizeof line, "%" PRIu64 ",%" PRIu64, frame_no, time_us);
    size_t len = static_cast<size_t>(n);
    for (uint16_t v : f) {
        char digits[6];
        int d = 0;
        unsigned x = v;
        do {
            digits[d++] = static_cast<char>('0' + x % 10);
            x /= 10;
        } while (x > 0);
        line[len++] = ',';
        while (d > 0)
            line[len++] = digits[--d];
    }
    line[len++] = '\n';
    if (fwrite(line, 1, len, out_) != len) ok_ = false;
}

void RecordWriter::write_status(std::string_view text) {
    // One line per status: control bytes inside would break the file apart.
    write_header();
    std::string s = "# ";
    for (char c : text)
        s.push_back(static_cast<unsigned char>(c) < 0x20 ? '?' : c);
    s.push_back('\n');
    if (fwrite(s.data(), 1, s.size(), out_) != s.size()) ok_ = false;
}

void RecordWriter::write_meta(std::string_view key, std::string_view value) {
    write_header();
    std::string s = "#";
    for (std::string_view part : {key, std::string_view("="), value}) {
        for (char c : part)
            s.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c);
    }
    s.push_back('\n');
    if (fwrite(s.data(), 1, s.size(), out_) != s.size()) ok_ = false;
}

void RecordWriter::write_baseline(const Frame &baseline) {
    write_header();
    std::string s = "#baseline=";
    for (int i = 0; i < CELLS; ++i) {
        if (i) s.push_back(',');
        s += std::to_string(baseline[i]);
    }
    s.push_back('\n');
    if (fwrite(s.data(), 1, s.size(), out_) != s.size()) ok_ = false;
}

}  // namespace matimage
