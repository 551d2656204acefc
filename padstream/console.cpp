#include "console.h"

#include "signals.h"

void sigio_handler(int signo) {
    (void)signo;
    note_signal();
}

void console_step(int fd, FILE *fp_log) {
    (void)fd;
    (void)fp_log;
}
