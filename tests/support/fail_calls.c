/* Preloaded into a program under test to make chosen system calls fail, so that error paths which
 * the real system will not produce on demand can be run end to end.
 *
 * MAT_FAIL is a comma-separated list of:
 *   sigaction:N   sigaction() for signal number N fails with EINVAL
 *   tcsetattr     tcsetattr() fails with EIO
 *   setown:dev    fcntl(F_SETOWN) on a descriptor above 2 fails with EBADF
 *   setown:0      fcntl(F_SETOWN) on descriptor 0 fails with EBADF
 *   setfl:dev     fcntl(F_SETFL) on a descriptor above 2 fails with EINVAL
 *   setfl:0       fcntl(F_SETFL) on descriptor 0 fails with EINVAL
 *   slow:setfl:0  fcntl(F_SETFL) on descriptor 0 waits 300 ms before the real call (widens the
 *                 window between the device's and standard input's set-up)
 *   read:dev      read() on a descriptor above 2 fails with EIO
 *   opendir       opendir() fails with EACCES
 *   inotify_init  inotify_init() fails with EMFILE
 *   inotify_watch inotify_add_watch() fails with ENOSPC
 *   inotify_read0 the first read of the inotify descriptor returns 0
 *   inotify_readE the first read of the inotify descriptor fails with EIO
 * Everything else goes to the real call. */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <termios.h>
#include <unistd.h>

/* The next definition of name: dlsym's object pointer copied into a function pointer, the form
 * POSIX allows and ISO C cannot express directly. */
static void next_symbol(const char *name, void *fn_ptr) {
    void *sym = dlsym(RTLD_NEXT, name);
    memcpy(fn_ptr, &sym, sizeof sym);
}

static int wanted(const char *item) {
    const char *list = getenv("MAT_FAIL");
    size_t len = strlen(item);
    while (list != NULL && *list != '\0') {
        const char *end = strchr(list, ',');
        size_t n = end ? (size_t)(end - list) : strlen(list);
        if (n == len && strncmp(list, item, n) == 0) return 1;
        list = end ? end + 1 : NULL;
    }
    return 0;
}

int sigaction(int sig, const struct sigaction *act, struct sigaction *old) {
    static int (*real)(int, const struct sigaction *, struct sigaction *);
    char item[32];
    snprintf(item, sizeof item, "sigaction:%d", sig);
    if (wanted(item)) {
        errno = EINVAL;
        return -1;
    }
    if (!real) next_symbol("sigaction", &real);
    return real(sig, act, old);
}

int tcsetattr(int fd, int how, const struct termios *ts) {
    static int (*real)(int, int, const struct termios *);
    if (wanted("tcsetattr")) {
        errno = EIO;
        return -1;
    }
    if (!real) next_symbol("tcsetattr", &real);
    return real(fd, how, ts);
}

int fcntl(int fd, int cmd, ...) {
    static int (*real)(int, int, ...);
    va_list ap;
    va_start(ap, cmd);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    const char *who = fd > 2 ? "dev" : (fd == 0 ? "0" : "other");
    char item[32];
    if (cmd == F_SETOWN || cmd == F_SETFL) {
        snprintf(item, sizeof item, "%s:%s", cmd == F_SETOWN ? "setown" : "setfl", who);
        if (wanted(item)) {
            errno = cmd == F_SETOWN ? EBADF : EINVAL;
            return -1;
        }
        if (cmd == F_SETFL && fd == 0 && wanted("slow:setfl:0")) usleep(300000);
    }
    if (!real) next_symbol("fcntl", &real);
    return real(fd, cmd, arg);
}

DIR *opendir(const char *name) {
    static DIR *(*real)(const char *);
    if (wanted("opendir")) {
        errno = EACCES;
        return NULL;
    }
    if (!real) next_symbol("opendir", &real);
    return real(name);
}

static int inotify_fd = -1;

int inotify_init(void) {
    static int (*real)(void);
    if (wanted("inotify_init")) {
        errno = EMFILE;
        return -1;
    }
    if (!real) next_symbol("inotify_init", &real);
    inotify_fd = real();
    return inotify_fd;
}

int inotify_add_watch(int fd, const char *path, uint32_t mask) {
    static int (*real)(int, const char *, uint32_t);
    if (wanted("inotify_watch")) {
        errno = ENOSPC;
        return -1;
    }
    if (!real) next_symbol("inotify_add_watch", &real);
    return real(fd, path, mask);
}

ssize_t read(int fd, void *buf, size_t count) {
    static ssize_t (*real)(int, void *, size_t);
    static int injected = 0;
    if (fd == inotify_fd && fd >= 0 && !injected) {
        if (wanted("inotify_read0")) {
            injected = 1;
            return 0;
        }
        if (wanted("inotify_readE")) {
            injected = 1;
            errno = EIO;
            return -1;
        }
    }
    if (fd > 2 && fd != inotify_fd && wanted("read:dev")) {
        errno = EIO;
        return -1;
    }
    if (!real) next_symbol("read", &real);
    return real(fd, buf, count);
}
