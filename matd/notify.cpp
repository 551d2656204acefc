#include "notify.h"

#ifdef MATD_HAVE_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

namespace matd {

#ifdef MATD_HAVE_SYSTEMD

namespace {
void send(const std::string &text) {
    // A failure to tell the manager is no reason to stop running the mats: it is not checked.
    (void)sd_notify(0, text.c_str());
}
}  // namespace

void notify_ready(const std::string &status) {
    send("READY=1\nSTATUS=" + status);
}
void notify_status(const std::string &status) {
    send("STATUS=" + status);
}
void notify_watchdog() {
    send("WATCHDOG=1");
}
void notify_stopping() {
    send("STOPPING=1\nSTATUS=ending");
}
uint64_t watchdog_interval_us() {
    uint64_t us = 0;
    return sd_watchdog_enabled(0, &us) > 0 ? us : 0;
}

#else

void notify_ready(const std::string &) {}
void notify_status(const std::string &) {}
void notify_watchdog() {}
void notify_stopping() {}
uint64_t watchdog_interval_us() {
    return 0;
}

#endif

}  // namespace matd
