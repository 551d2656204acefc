// Telling the service manager how matd is: ready (it listens and portscout runs), a status line,
// the watchdog's keep-alive, stopping. Through libsystemd's sd_notify where matd was built with
// it; without NOTIFY_SOCKET (not under systemd) or without libsystemd every call does nothing.
#ifndef MATD_NOTIFY_H
#define MATD_NOTIFY_H

#include <cstdint>
#include <string>

namespace matd {

// READY=1 with the status line.
void notify_ready(const std::string &status);
void notify_status(const std::string &status);
void notify_watchdog();
void notify_stopping();
// The watchdog's interval the service manager asks for (WatchdogSec), in microseconds; 0: none.
uint64_t watchdog_interval_us();

}  // namespace matd

#endif
