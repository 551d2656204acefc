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
    while (reading) {
        console_step(fd, fp_log);
        WaitMark mark = note_wait_mark();
        unsigned char c;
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
        if (opt_bintest) {
            dump.feed(c);
        } else {
            parser.feed(c);
        }
    }
    fputs(TXT_LOOP_END, stderr);
}
