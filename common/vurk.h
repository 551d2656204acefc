// Leveled messages: one process-wide level and five printf-style writers to stderr.
#ifndef VURK_H
#define VURK_H

#include <cstdint>

// A message is written when its level is at most vurk_loglevel: at 2, errors, warnings and log
// messages appear and both debug levels stay silent.
enum VURK_LOGLEVEL : uint32_t {
    VURK_LOGLEVEL_ERR = 0,
    VURK_LOGLEVEL_WARN = 1,
    VURK_LOGLEVEL_LOG = 2,
    VURK_LOGLEVEL_DBG = 3,
    VURK_LOGLEVEL_DBG2 = 4,
};

extern VURK_LOGLEVEL vurk_loglevel;

// The attribute has the compiler check arguments against the format; no line feed is added.
void vurk_err_msg(const char *format, ...) __attribute__((format(printf, 1, 2)));
void vurk_warn_msg(const char *format, ...) __attribute__((format(printf, 1, 2)));
void vurk_log_msg(const char *format, ...) __attribute__((format(printf, 1, 2)));
void vurk_dbg_msg(const char *format, ...) __attribute__((format(printf, 1, 2)));
void vurk_dbg2_msg(const char *format, ...) __attribute__((format(printf, 1, 2)));

#endif
