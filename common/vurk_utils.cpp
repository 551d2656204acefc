#include "vurk.h"

#include <cstdarg>
#include <cstdio>

// Zero-initialised like every static: each process starts at VURK_LOGLEVEL_ERR.
VURK_LOGLEVEL vurk_loglevel;

namespace {

// The level is read afresh on every call and compared unsigned; nothing is formatted below it.
void write_at(uint32_t level, const char *format, va_list ap) {
    if (static_cast<uint32_t>(vurk_loglevel) < level) return;
    vfprintf(stderr, format, ap);
}

}  // namespace

#define VURK_DEFINE(name, level)         \
    void name(const char *format, ...) { \
        va_list ap;                      \
        va_start(ap, format);            \
        write_at(level, format, ap);     \
        va_end(ap);                      \
    }

VURK_DEFINE(vurk_err_msg, VURK_LOGLEVEL_ERR)
VURK_DEFINE(vurk_warn_msg, VURK_LOGLEVEL_WARN)
VURK_DEFINE(vurk_log_msg, VURK_LOGLEVEL_LOG)
VURK_DEFINE(vurk_dbg_msg, VURK_LOGLEVEL_DBG)
VURK_DEFINE(vurk_dbg2_msg, VURK_LOGLEVEL_DBG2)
