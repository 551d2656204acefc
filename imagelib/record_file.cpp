/*
 * Writes a run to a self-describing text file and reads its header back. On the writing side every
 * public write method calls write_header first, so the header precedes whatever line comes first,
 * and failures are remembered in ok_ instead of stopping the run. On the reading side
 * read_record_info feeds blocks to a StreamParser, whose sink passes each key and value to
 * RecordInfoReader::take until the first image. finish then settles the calibration first, because
 * the unit and the contact threshold depend on it.
 */
#include "record_file.h"

#include <charconv>
#include <cinttypes>
#include <cmath>

#include "metrics.h"
#include "parse_number.h"
#include "stream_parser.h"
#include "text_escape.h"

namespace matimage {

namespace {

void put_number(std::string &out, double v) {
    char buf[64];
    // to_chars ignores the locale, so the decimal mark is always a point, and the shortest form of
    // a double fits easily in 64 bytes.
    auto res = std::to_chars(buf, buf + sizeof buf, v);  // shortest text that reads back exactly
    out.append(buf, res.ptr);
}

// Control bytes (and DEL) become '?', so a value stays on its line.
void put_clean(std::string &out, std::string_view text) {
    out += mat::escaped(
        text, {mat::EscapePolicy::Keep::NOT_CONTROL, mat::EscapePolicy::Mark::QUESTION_MARK});
}

}  // namespace

void RecordWriter::put(const std::string &s) {
    if (fwrite(s.data(), 1, s.size(), out_) != s.size()) ok_ = false;
}

void RecordWriter::write_header() {
    if (header_done_) return;
    // Set before anything is written, so the header is tried once only, even when the write fails.
    header_done_ = true;
    if (fprintf(out_,
                "#padview-record=1\n#rows=%d\n#columns=%d\n#tare=%zu\n#threshold=%u\n"
                "#start=%s\n"
                "#fields=frame,microseconds,%d values row by row (row r = values r*%d .. "
                "r*%d+%d)\n",
                ROWS, COLS, header_.tare, header_.threshold, header_.start.c_str(), CELLS, COLS,
                COLS, COLS - 1) < 0)
        ok_ = false;
    // An invalid calibration is treated like none, so the unit, the default threshold and the
    // calibration lines written below agree with each other.
    const Calibration *cal =
        header_.calibration && header_.calibration->valid() ? header_.calibration : nullptr;
    std::string s = "#unit=";
    s += unit_name(cal);
    s += "\n#contact_threshold=";
    put_number(s, header_.contact_threshold ? *header_.contact_threshold
                                            : contact_threshold(cal, header_.threshold));
    s += '\n';
    if (cal) {
        // The calibration file's statements, one per line, without its comments.
        std::string text = cal->to_text();
        size_t pos = 0;
        while (pos < text.size()) {
            size_t end = text.find('\n', pos);
            // A last statement without a newline is still taken; pos then passes the end of the
            // text and the loop stops.
            if (end == std::string::npos) end = text.size();
            std::string_view line(text.data() + pos, end - pos);
            pos = end + 1;
            if (line.empty() || line[0] == '#') continue;
            s += "#calibration=";
            s += line;
            s += '\n';
        }
    }
    if (!header_.tare_taken.empty()) {
        s += "#tare_taken=";
        put_clean(s, header_.tare_taken);
        s += '\n';
    }
    put(s);
}

uint64_t RecordWriter::write_frame(uint64_t time_us, const Frame &f, Layout layout) {
    write_header();
    if (!layout_done_) {
        // The layout is known with the first image only.
        layout_done_ = true;
        if (fprintf(out_, "#layout=%c\n", layout == Layout::B ? 'B' : 'A') < 0) ok_ = false;
    }
    uint64_t frame_no = ++frames_;
    // A value takes at most 6 bytes, a comma and the five digits of 65535. The 64 extra bytes hold
    // the two leading numbers of up to 20 digits each, their comma and the newline.
    char line[CELLS * 6 + 64];
    int n = snprintf(line, sizeof line, "%" PRIu64 ",%" PRIu64, frame_no, time_us);
    size_t len = static_cast<size_t>(n);
    for (uint16_t v : f) {
        char digits[6];
        int d = 0;
        unsigned x = v;
        // Digits come out lowest first, 305 as 5, 0, 3, and are copied backwards below. Testing at
        // the end of the loop lets 0 still produce one digit.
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
    return frame_no;
}

void RecordWriter::write_status(std::string_view text) {
    // One line per status: control bytes inside would break the file apart.
    write_header();
    std::string s = "# ";
    // The cast to unsigned keeps bytes from 0x80 up, as in UTF-8 text; as signed chars they would
    // be negative and turn into '?'.
    for (char c : text)
        s.push_back(static_cast<unsigned char>(c) < 0x20 ? '?' : c);
    s.push_back('\n');
    put(s);
}

void RecordWriter::write_meta(std::string_view key, std::string_view value) {
    write_header();
    std::string s = "#";
    put_clean(s, key);
    s += '=';
    put_clean(s, value);
    s.push_back('\n');
    put(s);
}

// Writes the values in cell order with commas between them and none at the end, the form that
// RecordInfoReader::take requires.
void RecordWriter::write_baseline(const Frame &baseline) {
    write_header();
    std::string s = "#baseline=";
    for (int i = 0; i < CELLS; ++i) {
        if (i) s.push_back(',');
        s += std::to_string(baseline[i]);
    }
    s.push_back('\n');
    put(s);
}

void RecordInfoReader::take(std::string_view key, std::string_view value) {
    RecordInfo &in = info_;
    if (finished_) {
        // Lines after the header (the writer's "#end=") add to meta only.
        if (key == "calibration" || key == "baseline") return;
        // The first value of a key stays, except that a later "end" replaces the earlier one and
        // is accepted even when meta is full.
        std::string k(key);
        if ((in.meta.count(k) == 0 && in.meta.size() < MAX_META) || k == "end")
            in.meta[k] = std::string(value.substr(0, MAX_META_VALUE));
        return;
    }
    if (key == "calibration") {
        // The 1 counts the newline added below. Once the limit is passed, the flag makes finish
        // reject the calibration as a whole, so a shortened one is never used.
        if (cal_text_.size() + value.size() + 1 > Calibration::MAX_TEXT) {
            cal_too_long_ = true;
            return;
        }
        cal_text_.append(value);
        cal_text_ += '\n';
        return;
    }
    if (key == "baseline") {
        if (in.baseline) return;
        // Parsed into a local frame and stored only when all 448 values are good, so a broken line
        // leaves in.baseline unset.
        Frame b{};
        size_t pos = 0;
        for (int i = 0; i < CELLS; ++i) {
            size_t comma = value.find(',', pos);
            size_t end = comma == std::string_view::npos ? value.size() : comma;
            if (!mat::parse_number(value.substr(pos, end - pos), b[i])) return;
            // A comma must follow every value but the last: 447 values fail at the missing comma,
            // 449 at the extra one.
            if ((i + 1 < CELLS) != (comma != std::string_view::npos)) return;  // 448 exactly
            pos = end + 1;
        }
        in.baseline = b;
        return;
    }
    std::string k(key);
    auto it = in.meta.find(k);
    bool first = it == in.meta.end();
    if (first && in.meta.size() >= MAX_META) return;
    std::string v(value.substr(0, MAX_META_VALUE));
    // Known keys pass through here too, so a repeated "unit" or "threshold" line cannot change
    // what the first one set.
    if (!first && k != "end") return;
    in.meta[k] = v;
    if (key == "padview-record") {
        in.is_record = true;
    } else if (key == "unit") {
        in.unit = value == "kPa" ? "kPa" : "raw";
    } else if (key == "threshold") {
        mat::parse_number(value, in.threshold);
    } else if (key == "contact_threshold") {
        double x = 0;
        // A negative, infinite or unreadable number leaves contact_ as it was, and finish falls
        // back to the default if nothing else set it.
        if (mat::parse_number(value, x) && std::isfinite(x) && x >= 0) contact_ = x;
    } else if (key == "tare") {
        mat::parse_number(value, in.tare);
    } else if (key == "start") {
        in.start = v;
    } else if (key == "tare_taken") {
        in.tare_taken = v;
    }
}

bool RecordInfoReader::finish(std::string &err) {
    if (finished_) return err.empty();
    finished_ = true;
    RecordInfo &in = info_;
    bool ok = true;
    err.clear();
    if (cal_too_long_) {
        err = "the calibration lines are longer than 1 MiB";
        ok = false;
    } else if (!cal_text_.empty()) {
        std::string cal_err;
        if (!in.calibration.parse(cal_text_, cal_err)) {
            err = "calibration lines: " + cal_err;
            // Drops whatever the failed parse may have left behind, so cal() returns nullptr and
            // the values are shown raw.
            in.calibration = Calibration();
            ok = false;
        }
    } else if (in.unit == "kPa" && fallback_ && fallback_->valid()) {
        // Reached only when the file has no calibration lines, so the fallback never overrides a
        // calibration that the file carries, not even a broken one.
        in.calibration = *fallback_;
    }
    // Values the file cannot show in kPa are shown raw, whatever its "#unit=" said.
    in.unit = unit_name(in.cal());
    // A threshold written for another unit than the one shown does not apply.
    bool own_unit = ok && (!cal_text_.empty() || in.unit == "raw");
    in.contact_threshold =
        contact_ && own_unit ? *contact_ : contact_threshold(in.cal(), in.threshold);
    return ok;
}

namespace {

// Stops at the first image: what comes before it is the header.
struct HeaderSink : StreamParser::Sink {
    RecordInfoReader &reader;
    bool image = false;
    explicit HeaderSink(RecordInfoReader &r) : reader(r) {}
    void on_frame(const ParsedFrame &) override { image = true; }
    void on_status(std::string_view) override {}
    void on_meta(std::string_view key, std::string_view value) override {
        // One block of input can hold the end of the header, the first image and lines after it;
        // this test keeps those later keys out of the header.
        if (!image) reader.take(key, value);
    }
    void on_skip(SkipReason) override {}
};

}  // namespace

bool read_record_info(FILE *in, RecordInfo &info, std::string &err, const Calibration *fallback) {
    RecordInfoReader reader(fallback);
    HeaderSink sink(reader);
    StreamParser parser(sink);
    char buf[4096];
    size_t total = 0, n = 0;
    // Input is read in whole blocks, so the file position usually ends up beyond the first image,
    // and a caller that wants the images has to go back to the start.
    while (!sink.image && total < MAX_RECORD_HEADER && (n = fread(buf, 1, sizeof buf, in)) > 0) {
        parser.feed(buf, n);
        total += n;
    }
    bool read_failed = ferror(in);
    // Any key the parser still delivers here has to arrive before reader.finish, since later ones
    // would only be added to meta.
    if (!sink.image) parser.finish();
    bool ok = reader.finish(err);
    // Handed over before the error checks, so the caller gets what was read even when the function
    // returns false. A read error then replaces any message about the calibration.
    info = std::move(reader.info());
    if (read_failed) {
        err = "read error";
        return false;
    }
    return ok;
}

}  // namespace matimage
