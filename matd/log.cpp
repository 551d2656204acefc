#include "log.h"

#include <stdarg.h>
#include <stdio.h>

namespace matd {

void log_line(const char *fmt, ...) {
    char buf[2048];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    fprintf(stderr, "matd: %s\n", buf);
    fflush(stderr);
}

}  // namespace matd
