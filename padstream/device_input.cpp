/*
 * Refills the drained buffer with one read; position and length change only when bytes came, so
 * otherwise it still counts as empty.
 */
#include "device_input.h"

#include <unistd.h>

unsigned char device_buf[DEVICE_BUF_LEN];
size_t device_pos = 0;
size_t device_len = 0;

int device_refill(int fd, unsigned char *c) {
    ssize_t n = read(fd, device_buf, sizeof device_buf);
    if (n < 0) return DEVICE_FAILED;
    if (n == 0) return DEVICE_EMPTY;
    device_pos = 0;
    device_len = static_cast<size_t>(n);
    *c = device_buf[device_pos++];
    return DEVICE_BYTE;
}
