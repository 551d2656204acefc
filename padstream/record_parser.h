// The record parser: frames the mat's binary record stream, recomputes each record's check while
// the data field arrives, and hands every accepted record to its sink (record_sink.h; printing is
// one sink), an image only as option -n allows. Fed one byte at a time; it makes no system call
// and writes only to the log it is given (the record count and, with `debug`, the trace).
#ifndef PADSTREAM_RECORD_PARSER_H
#define PADSTREAM_RECORD_PARSER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "record_sink.h"
#include "wire_format.h"

enum READ_STATE {
    INIT = 0,          // waiting for the first 0xFF of a sync run
    START = 1,         // waiting for the end of the sync run
    DESCRIPTION = 2,   // collecting the description field
    BEFORE_DATA = 3,   // waiting for the end of the separator
    DATA = 4,          // collecting values or status text
    BEFORE_CHECK = 5,  // waiting for the end of the end mark
    CHECK = 6,         // collecting the check field
};

class RecordParser {
  public:
    static constexpr int MAX_DESCR = static_cast<int>(mat::MAX_DESCR_LEN);
    static constexpr int MAX_DATA = static_cast<int>(mat::DATA_LIMIT);
    static constexpr int MAX_CHECK = static_cast<int>(mat::MAX_CHECK_LEN);
    static constexpr int N_VALUES = static_cast<int>(mat::N_VALUES);  // of an A or B record

    // `log` may be null: then nothing is counted or traced.
    RecordParser(const RecordSink &sink, FILE *log, bool not_null, bool debug);

    // One byte of the stream. Image data, nearly every byte of the stream, is handled here
    // inline; everything else in step().
    void feed(unsigned char c) {
        if (c == 0xFF && ff_count < 4) ff_count++;
        if (rd_state == DATA && N_DATA >= 0 && c != 0xFF) {
            if (databyte1) {
                val = c;
                databyte1 = 0;
            } else if (!store_value(c)) {
                data_full();
            }
            return;
        }
        step(c);
    }

    // Image values of a run of bytes, as feed() would take them one by one, up to the first byte
    // that needs another rule (a 0xFF, the last entry the data field holds) or the end of the
    // run. Returns how many bytes it took; 0 outside an image's data field. The reading loop hands
    // the line's buffer here first, so nearly every byte of the stream costs no call of its own.
    size_t feed_values(const unsigned char *p, size_t n) {
        if (rd_state != DATA || N_DATA < 0) return 0;
        size_t i = 0;
        int v = val;
        int nd = n_data;
        uint32_t check = ucheck;
        int nonzero = vals_not_null;
        if (databyte1 == 0 && i < n && p[i] != 0xFF && nd + 1 < MAX_DATA) {
            v = v * 256 + p[i++];
            data[nd++] = v;
            check ^= static_cast<uint32_t>(v);
            nonzero |= v != 0;
            databyte1 = 1;
        }
        if (databyte1 != 0) {
            // Whole values: a high and a low byte, neither 0xFF.
            while (i + 1 < n && p[i] != 0xFF && p[i + 1] != 0xFF && nd + 1 < MAX_DATA) {
                v = p[i] * 256 + p[i + 1];
                i += 2;
                data[nd++] = v;
                check ^= static_cast<uint32_t>(v);
                nonzero |= v != 0;
            }
            // A high byte alone at the end of the run.
            if (i + 1 == n && p[i] != 0xFF) {
                v = p[i++];
                databyte1 = 0;
            }
        }
        val = v;
        n_data = nd;
        ucheck = check;
        vals_not_null = nonzero;
        return i;
    }

    // Record buffers: reused for every record without being cleared.
    unsigned char description[MAX_DESCR] = {};
    int n_descr = 0;
    int N_DATA = 0;  // 448 for A and B records, -1 for a status record
    int data[MAX_DATA] = {};
    int n_data = 0;
    char check[MAX_CHECK] = {};
    int n_check = 0;

    READ_STATE rd_state = INIT;
    int ff_count = 0;  // 0xFF bytes seen; only "at least 4" matters, so it stops at 4
    int databyte1 = 0;
    int val = 0;
    uint32_t ucheck = 0;   // XOR over the data field received so far
    uint32_t ccheck = 0;   // last check value that could be read from a check field
    uint64_t counter = 0;  // accepted records; advances only with a log
    int vals_not_null = 1;

  private:
    // Low byte other than 0xFF: completes the value. False when the record is abandoned there.
    bool store_value(unsigned char c) {
        val = val * 256 + c;
        data[n_data++] = val;
        ucheck ^= static_cast<uint32_t>(val);
        if (val != 0) vals_not_null = 1;
        if (n_data == MAX_DATA) return false;
        databyte1 = 1;
        return true;
    }
    void step(unsigned char c);
    void data_full();
    void trace(const char *format, ...) __attribute__((format(printf, 2, 3)));
    void on_description(unsigned char c);
    void on_data(unsigned char c);
    void on_check(unsigned char c);
    void evaluate_check();

    RecordSink sink_;
    FILE *log_;
    bool not_null_;
    bool trace_;
};

#endif
