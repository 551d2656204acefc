#include "record_parser.h"

#include <cstdarg>
#include <cstring>

#include "texts.h"

namespace {

using mat::DESCR_A;
using mat::DESCR_B;
using mat::DESCR_STAT;

// Whether one of the N_VALUES values of an image is not 0.
bool any_value(const int *values) {
    for (int i = 0; i < RecordParser::N_VALUES; i++)
        if (values[i] != 0) return true;
    return false;
}

bool begins_with(const unsigned char *d, int n, const unsigned char *kind, int kind_len) {
    return n >= kind_len && memcmp(d, kind, static_cast<size_t>(kind_len)) == 0;
}

}  // namespace

RecordParser::RecordParser(const RecordSink &sink, FILE *log, bool not_null, bool debug)
    : sink_(sink), log_(log), not_null_(not_null), trace_(log != nullptr && debug) {}

void RecordParser::trace(const char *format, ...) {
    if (!trace_) return;
    va_list ap;
    va_start(ap, format);
    vfprintf(log_, format, ap);
    va_end(ap);
}

// The rule of the current state for c (0xFF already counted).
void RecordParser::step(unsigned char c) {
    switch (rd_state) {
        case INIT:
            if (c == 0xFF) {
                rd_state = START;
                trace(TRC_START);
            }
            break;
        case START:
            if (c == 0xFF) break;
            if (ff_count < 4) {
                ff_count = 0;
                rd_state = INIT;
                break;
            }
            n_descr = 0;
            rd_state = DESCRIPTION;
            trace(TRC_DESCRIPTION);
            on_description(c);
            break;
        case DESCRIPTION:
            on_description(c);
            break;
        case BEFORE_DATA:
            if (c == 0xFF) break;
            n_data = 0;
            ucheck = 0;
            databyte1 = 1;
            rd_state = DATA;
            trace(TRC_DATA, N_DATA);
            on_data(c);
            break;
        case DATA:
            on_data(c);
            break;
        case BEFORE_CHECK:
            if (c == 0xFF) break;
            n_check = 0;
            rd_state = CHECK;
            trace(TRC_CHECK);
            on_check(c);
            break;
        case CHECK:
            on_check(c);
            break;
    }
}

void RecordParser::on_description(unsigned char c) {
    if (c != 0xFF) {
        if (n_descr < MAX_DESCR) {
            description[n_descr++] = c;
        } else {
            rd_state = INIT;  // a 21st byte: no record of ours
        }
        return;
    }
    if (begins_with(description, n_descr, DESCR_A, sizeof DESCR_A) ||
        begins_with(description, n_descr, DESCR_B, sizeof DESCR_B)) {
        N_DATA = N_VALUES;
    } else if (begins_with(description, n_descr, DESCR_STAT, sizeof DESCR_STAT)) {
        N_DATA = -1;
    } else {
        ff_count = 0;
        rd_state = INIT;
        return;
    }
    rd_state = BEFORE_DATA;
    if (trace_) {
        trace(TRC_BEFORE_DATA);
        for (int i = 0; i < n_descr; i++)
            trace(TRC_BYTE, description[i]);
        trace(TRC_BEFORE_DATA_END);
    }
}

void RecordParser::on_data(unsigned char c) {
    if (N_DATA < 0) {
        // Status text: ends at the first 0xFF.
        if (c == 0xFF) {
            rd_state = BEFORE_CHECK;
            trace(TRC_BEFORE_CHECK);
            return;
        }
        data[n_data++] = c;
        ucheck ^= c;
        if (n_data == MAX_DATA) data_full();
        return;
    }
    if (databyte1) {
        // A 0xFF where a high byte is due ends the data field.
        if (c == 0xFF) {
            if (n_data == N_DATA) {
                rd_state = BEFORE_CHECK;
                trace(TRC_BEFORE_CHECK);
            } else {
                rd_state = INIT;
                trace(TRC_N_DATA_INIT, n_data);
            }
            return;
        }
        val = c;
        databyte1 = 0;
        return;
    }
    // A low byte, 0xFF included. Reaching 2000 entries abandons the record.
    if (!store_value(c)) data_full();
}

// The data field has reached 2000 entries: the record is abandoned.
void RecordParser::data_full() {
    rd_state = INIT;
    trace(TRC_INIT);
}

void RecordParser::on_check(unsigned char c) {
    if (c != 0xFF) {
        if (n_check < MAX_CHECK) {
            check[n_check++] = static_cast<char>(c);
        } else {
            rd_state = INIT;
            trace(TRC_INIT);
        }
        return;
    }
    evaluate_check();
}

void RecordParser::evaluate_check() {
    // This record's characters alone, NUL-terminated, as sscanf reads them.
    char text[MAX_CHECK + 1];
    memcpy(text, check, static_cast<size_t>(n_check));
    text[n_check] = '\0';
    unsigned int value = 0;
    bool converted = sscanf(text, "%4x", &value) == 1;
    if (converted) {
        ccheck = value;
        trace(TRC_COMPARE, n_check, text, ccheck, ucheck);
    }
    if (converted && ccheck == ucheck) {
        trace(TRC_HEUREKA);
        if (log_ != nullptr) {
            // The count line at the 1st, 101st, 201st ... accepted record.
            if (counter++ % 100 == 0) fprintf(log_, TXT_RECORDS_READ, counter);
        }
        if (N_DATA < 0) {
            sink_.status(sink_.ctx, data, n_data);
        } else if (vals_not_null || !not_null_) {
            // Option -n: an all-zero image only after one with a value other than 0 (or such a
            // value in a record that was not accepted). The flag then tells this image's values;
            // it matters under -n only, so only then are they gone over for it.
            if (not_null_) vals_not_null = any_value(data);
            sink_.image(sink_.ctx, data, description[0] == 'B');
        }
        rd_state = START;
        if (trace_) {
            fflush(log_);
            trace(TRC_START);
        }
        return;
    }
    trace(TRC_UFF TRC_COMPARE, n_check, text, ccheck, ucheck);
    trace(TRC_MIST);
    rd_state = INIT;
}
