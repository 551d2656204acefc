#include "read_bin.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "console.h"
#include "device_input.h"
#include "hex_dump.h"
#include "options.h"
#include "record_parser.h"
#include "signals.h"
#include "texts.h"

void read_bin(int fd, FILE *fp_log) {
    RecordParser parser(stdout, fp_log, opt_not_null != 0, opt_debug != 0);
    HexDump dump(stdout);
    const bool bintest = opt_bintest != 0;  // the options are final by now
    while (reading) {
        if (console_step_due()) console_step(fd, fp_log);
        unsigned char c;
        if (device_bytes_buffered() != 0) {
            device_next_byte(fd, &c);  // from the buffer: no system call
        } else {
            // The mark comes before the read, so a signal after it is never slept through.
            WaitMark mark = note_wait_mark();
            int r = device_next_byte(fd, &c);
            if (r == DEVICE_EMPTY) {
                wait_for_signal(mark);
                continue;
            }
            if (r == DEVICE_FAILED) {
                int e = errno;
                fprintf(stderr, TXT_ERRNO, e, strerror(e));
                exit(2);
            }
        }
        if (bintest) {
            dump.feed(c);
        } else {
            parser.feed(c);
        }
    }
    fputs(TXT_LOOP_END, stderr);
}
