#include "options.h"

#include <charconv>

namespace matd {

const char *const MATD_HELP =
    "matd [options]\n"
    "\n"
    "Runs the mats of a board: portscout finds them, one padstream per binary mat reads it,\n"
    "and an HTTP API (with the web view) serves their images, state, commands and recordings.\n"
    "\n"
    "Options (each also as --name=value):\n"
    "  --listen ADDR:PORT       where the HTTP API listens (default 127.0.0.1:8470; [::1]:8470\n"
    "                           for IPv6). Beyond loopback --token-file is required.\n"
    "  --token-file FILE        the access token (a file readable by matd's user only)\n"
    "  --web-dir DIR            serve the web view's files from DIR under /\n"
    "  --padstream PATH         the padstream program (default: next to matd)\n"
    "  --portscout PATH         the portscout program (default: next to matd)\n"
    "  --record-dir DIR         where recordings go; without it there is no recording\n"
    "  --record always|on-request\n"
    "                           record every mat from its first image, or when asked (default)\n"
    "  --record-max-mb N        a recording file ends at N MB and a new one begins (default 256)\n"
    "  --record-max-minutes N   ... or after N minutes (default 60)\n"
    "  --record-keep-mb N       the oldest recordings are deleted beyond N MB in all (default "
    "4096)\n"
    "  --calibration FILE       the mats' calibration (raw -> kPa, sensor pitch): values and\n"
    "                           metrics in kPa, N and cm2\n"
    "  --threshold N            a cell counts as loaded above N (default 10)\n"
    "  --version                print the version and end\n"
    "  --help                   this text\n";

const char *record_mode_name(RecordMode m) {
    return m == RecordMode::ALWAYS ? "always" : "on-request";
}

namespace {

bool to_u64(const std::string &s, uint64_t &v) {
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool split_listen(const std::string &s, std::string &host, uint16_t &port) {
    size_t colon = s.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    host = s.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    uint64_t p = 0;
    if (!to_u64(s.substr(colon + 1), p) || p > 65535) return false;
    port = static_cast<uint16_t>(p);
    return !host.empty();
}

}  // namespace

bool parse_options(const std::vector<std::string> &args, Options &o, std::string &error) {
    for (size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i], value;
        bool has_value = false;
        size_t eq = name.find('=');
        if (name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
            has_value = true;
        }
        if (name == "--help" || name == "-h" || name == "-?") {
            o.help = true;
            continue;
        }
        if (name == "--version") {
            o.version = true;
            continue;
        }
        static const char *const WITH_VALUE[] = {
            "--listen",         "--token-file",    "--web-dir",
            "--padstream",      "--portscout",     "--record-dir",
            "--record",         "--record-max-mb", "--record-max-minutes",
            "--record-keep-mb", "--threshold",     "--calibration"};
        bool known = false;
        for (const char *w : WITH_VALUE)
            known = known || name == w;
        if (!known) return error = "unknown option " + name + " (--help lists them)", false;
        if (!has_value) {
            if (i + 1 >= args.size()) return error = name + " needs a value", false;
            value = args[++i];
        }
        uint64_t n = 0;
        bool number = to_u64(value, n);
        if (name == "--listen") {
            o.listen = value;
            if (!split_listen(value, o.host, o.port))
                return error = "--listen takes ADDR:PORT, not " + value, false;
        } else if (name == "--token-file") {
            o.token_file = value;
        } else if (name == "--calibration") {
            o.calibration = value;
        } else if (name == "--web-dir") {
            o.web_dir = value;
        } else if (name == "--padstream") {
            o.padstream = value;
        } else if (name == "--portscout") {
            o.portscout = value;
        } else if (name == "--record-dir") {
            o.record_dir = value;
        } else if (name == "--record") {
            if (value != "always" && value != "on-request")
                return error = "--record takes always or on-request, not " + value, false;
            o.record_mode = value == "always" ? RecordMode::ALWAYS : RecordMode::ON_REQUEST;
        } else if (name == "--threshold") {
            if (!number || n > 65535)
                return error = "--threshold takes a number from 0 to 65535, not " + value, false;
            o.threshold = static_cast<unsigned>(n);
        } else if (!number || n == 0 || n > 1000000) {
            return error = name + " takes a number from 1 to 1000000, not " + value, false;
        } else if (name == "--record-max-mb") {
            o.record_max_mb = n;
        } else if (name == "--record-max-minutes") {
            o.record_max_minutes = n;
        } else if (name == "--record-keep-mb") {
            o.record_keep_mb = n;
        }
    }
    return true;
}

}  // namespace matd
