/*
 * Passes device bytes to the hex dump or the record parser, checking for a due console step on
 * every pass.
 */
#include "read_bin.h"

#include "console.h"
#include "device_line.h"
#include "hex_dump.h"
#include "options.h"
#include "record_parser.h"
#include "record_printer.h"
#include "signals.h"
#include "texts.h"

void read_bin(int fd, FILE *fp_log) {
    RecordPrinter printer(stdout, fp_log);
    RecordParser parser(printer.sink(), fp_log, opt_not_null != 0, opt_debug != 0);
    HexDump dump(stdout);
    const bool bintest = opt_bintest != 0;  // the options are final by now
    while (reading) {
        if (console_step_due()) console_step(fd, fp_log);
        // Image values already buffered go over in bulk. When none are taken, the next byte needs
        // the parser's other rules, so it goes through feed() below.
        if (!bintest && device_bytes_buffered() > 0) {
            size_t taken = parser.feed_values(device_buf + device_pos, device_bytes_buffered());
            device_pos += taken;
            if (taken > 0) continue;
        }
        unsigned char c;
        // Without a byte, start over so that a cleared reading or a due console step is noticed.
        if (!next_byte_or_wait(fd, &c)) continue;
        if (bintest) {
            dump.feed(c);
        } else {
            parser.feed(c);
        }
    }
    fputs(TXT_LOOP_END, stderr);
}
