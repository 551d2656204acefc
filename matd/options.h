// matd's command line.
#ifndef MATD_OPTIONS_H
#define MATD_OPTIONS_H

#include <cstdint>
#include <string>

namespace matd {

// --record: every mat from its first image, or when asked.
enum class RecordMode { ON_REQUEST, ALWAYS };
const char *record_mode_name(RecordMode m);  // "on-request", "always"

struct Options {
    std::string listen = "127.0.0.1:8470";
    std::string host = "127.0.0.1";
    uint16_t port = 8470;
    std::string web_dir;
    std::string padstream, portscout;         // empty: next to matd's own executable
    std::string token_file;                   // the control token
    std::string viewer_token_file;            // the viewer token; empty: none
    std::string tls_cert, tls_key;            // empty: made by matd beyond loopback
    bool insecure_http = false;               // plain HTTP beyond loopback
    std::string calibration;                  // the mats' calibration file: values in kPa
    std::string state_dir = "/var/lib/matd";  // what matd keeps across restarts (the tares)
    std::string business_name;                // shown on the report; empty: none
    std::string logo;                         // a PNG file shown on the report; empty: none
    std::string backup;  // copy the fitting records into this file and end; empty: run
    std::string record_dir;
    std::string log_file;  // the log's file (SIGHUP reopens it); empty: standard error
    RecordMode record_mode = RecordMode::ON_REQUEST;
    uint64_t record_max_mb = 256;      // one file at most this big, then a new one
    uint64_t record_max_minutes = 60;  // one file at most this long, then a new one
    uint64_t record_keep_mb = 4096;    // all files together: the oldest go beyond this
    unsigned threshold = 10;
    double area_above = -1;  // the live regions' "area above" in the unit shown; < 0: default
    // The broker (docs/mqtt.md): empty mqtt_url: none.
    std::string mqtt_url, mqtt_ca, mqtt_cert, mqtt_key, mqtt_password_file;
    std::string board;               // the board's name on the broker; empty: the host name
    unsigned mqtt_metrics_rate = 5;  // metrics per second and mat (0: none)
    unsigned mqtt_images = 0;        // 0: no images, 1: all, N: every Nth
    bool mqtt_commands = false;
    std::string fleet_url;  // a fleet view of every board on this broker; empty: a board
    bool help = false, version = false;
};

extern const char *const MATD_HELP;

// Parses argv (argv[0] is the program) with getopt_long; on a bad command line returns false
// with error set to a message that names the option.
bool parse_options(int argc, const char *const *argv, Options &o, std::string &error);

}  // namespace matd

#endif
