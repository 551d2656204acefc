/*
 * Reads matd's command line into Options. getopt_long walks the arguments, LONG_OPTIONS turns each
 * long name into an OptionId, and the switch in parse_options checks the value and stores it;
 * rules between options are checked after the loop, once all are known. The first error ends the
 * parsing with false and a message in error, and o then keeps what was stored up to there. The
 * scan uses getopt's global variables, so two threads must not parse at the same time.
 */
#include "options.h"

#include <getopt.h>

#include <string>
#include <vector>

#include "mqtt_topics.h"
#include "parse_number.h"

namespace matd {

// The defaults and limits named here are plain text, tied to nothing: parse_options sets no
// defaults and leaves a field alone when its option is not given. A changed limit has to be
// changed here and in its check. A new option needs a line here, an OptionId, a row in
// LONG_OPTIONS and a case in parse_options.
const char *const MATD_HELP =
    "matd [options]\n"
    "\n"
    "Runs the mats of a board: portscout finds them, one padstream per binary mat reads it,\n"
    "and an HTTP API (with the web view) serves their images, state, commands and recordings.\n"
    "\n"
    "Options (each also as --name=value):\n"
    "  --listen ADDR:PORT       where the HTTP API listens (default 127.0.0.1:8470; [::1]:8470\n"
    "                           for IPv6). Beyond loopback --token-file is required, and\n"
    "                           matd speaks HTTPS there (its own certificate unless given)\n"
    "  --token-file FILE        the control token (a file readable by matd's user only)\n"
    "  --viewer-token-file FILE the viewer token: reads, never controls (the same rules)\n"
    "  --tls-cert FILE          the certificate (PEM, with its chain) for HTTPS\n"
    "  --tls-key FILE           its private key (PEM, readable by matd's user only)\n"
    "  --insecure-http          plain HTTP also beyond loopback (the tokens travel in clear)\n"
    "  --web-dir DIR            serve the web view's files from DIR under /\n"
    "  --padstream PATH         the padstream program (default: next to matd)\n"
    "  --portscout PATH         the portscout program (default: next to matd)\n"
    "  --record-dir DIR         where recordings go; without it there is no recording\n"
    "  --state-dir DIR          what matd keeps across restarts: each mat's tare\n"
    "                           (default /var/lib/matd)\n"
    "  --record always|on-request\n"
    "                           record every mat from its first image, or when asked (default)\n"
    "  --record-max-mb N        a recording file ends at N MB and a new one begins (default 256)\n"
    "  --record-max-minutes N   ... or after N minutes (default 60)\n"
    "  --record-keep-mb N       the oldest recordings are deleted beyond N MB in all (default "
    "4096)\n"
    "  --calibration FILE       the mats' calibration (raw -> kPa, sensor pitch): values and\n"
    "                           metrics in kPa, N and cm2\n"
    "  --threshold N            a cell counts as loaded above N (default 10)\n"
    "  --area-above X           the live images' regions: the area at or above X (kPa with a\n"
    "                           calibration, else raw; default 20 kPa or raw 2000)\n"
    "  --business-name TEXT     the business named on the printed report\n"
    "  --logo FILE              its logo on the report (PNG, at most 512 KB)\n"
    "  --log-file FILE          the log into FILE (appended) instead of standard error;\n"
    "                           SIGHUP reopens it\n"
    "  --backup FILE            copy the fitting records (STATE-DIR/matd.db) into the new\n"
    "                           FILE, consistently also while matd runs, and end\n"
    "  --mqtt URL               publish the board on a broker: mqtt://[USER@]HOST[:PORT] or\n"
    "                           mqtts://... (docs/mqtt.md)\n"
    "  --mqtt-ca FILE           mqtts://: the CA certificates the broker's must come from\n"
    "  --mqtt-cert FILE         mqtts://: a client certificate (with --mqtt-key FILE)\n"
    "  --mqtt-key FILE          ... and its key\n"
    "  --mqtt-password-file FILE\n"
    "                           the broker password (a file readable by matd's user only)\n"
    "  --board NAME             the board's name on the broker (default: the host name)\n"
    "  --mqtt-metrics-rate N    each mat's metrics N times a second (default 5; 0: none)\n"
    "  --mqtt-images N          publish every Nth image (1: all; default 0: none)\n"
    "  --mqtt-commands          take commands from the broker (command lines, tare, recording);\n"
    "                           with --fleet: send command lines to the boards\n"
    "  --fleet URL              no mats of its own: serve every board's mats on the broker\n"
    "                           (URL as for --mqtt), named BOARD/MAT\n"
    "  --version                print the version and end\n"
    "  -h, --help               this text\n";

// Gives back the words that --record takes. Whatever is not ALWAYS reads as "on-request", so a
// further mode would need its own name here.
const char *record_mode_name(RecordMode m) {
    return m == RecordMode::ALWAYS ? "always" : "on-request";
}

namespace {

// Splits at the last colon, because an IPv6 address has colons of its own: "[::1]:8470" gives the
// host "::1" and the port 8470. The brackets are taken off. An address without a port, or a port
// without an address such as ":8470", is refused.
bool split_listen(const std::string &s, std::string &host, uint16_t &port) {
    size_t colon = s.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    host = s.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    uint64_t p = 0;
    // Port 0 passes here, unlike in a broker URL.
    if (!mat::parse_number(s.substr(colon + 1), p) || p > 65535) return false;
    port = static_cast<uint16_t>(p);
    // Brackets with nothing between them, as in "[]:8470", leave an empty host.
    return !host.empty();
}

}  // namespace

namespace {

// The numbers getopt_long returns for the long options. They begin at 256, above every character,
// so that none can be mistaken for 'h', '?' or ':'. OPT_LISTEN must stay the first: parse_options
// takes any value from it upwards for a long option.
enum OptionId {
    OPT_LISTEN = 256,
    OPT_TOKEN_FILE,
    OPT_VIEWER_TOKEN_FILE,
    OPT_TLS_CERT,
    OPT_TLS_KEY,
    OPT_INSECURE_HTTP,
    OPT_WEB_DIR,
    OPT_PADSTREAM,
    OPT_PORTSCOUT,
    OPT_RECORD_DIR,
    OPT_RECORD,
    OPT_RECORD_MAX_MB,
    OPT_RECORD_MAX_MINUTES,
    OPT_RECORD_KEEP_MB,
    OPT_THRESHOLD,
    OPT_AREA_ABOVE,
    OPT_CALIBRATION,
    OPT_STATE_DIR,
    OPT_BUSINESS_NAME,
    OPT_LOGO,
    OPT_BACKUP,
    OPT_LOG_FILE,
    OPT_MQTT,
    OPT_MQTT_CA,
    OPT_MQTT_CERT,
    OPT_MQTT_KEY,
    OPT_MQTT_PASSWORD_FILE,
    OPT_BOARD,
    OPT_MQTT_METRICS_RATE,
    OPT_MQTT_IMAGES,
    OPT_MQTT_COMMANDS,
    OPT_FLEET,
    OPT_VERSION,
    OPT_HELP,
};

// The second column decides how getopt_long treats a value: a missing one is reported as ':' and
// one given to a no_argument option as '?'. The null third column makes it return the id in the
// fourth. The row of nulls marks the end for getopt_long and must stay last.
const option LONG_OPTIONS[] = {
    {"listen", required_argument, nullptr, OPT_LISTEN},
    {"token-file", required_argument, nullptr, OPT_TOKEN_FILE},
    {"viewer-token-file", required_argument, nullptr, OPT_VIEWER_TOKEN_FILE},
    {"tls-cert", required_argument, nullptr, OPT_TLS_CERT},
    {"tls-key", required_argument, nullptr, OPT_TLS_KEY},
    {"insecure-http", no_argument, nullptr, OPT_INSECURE_HTTP},
    {"web-dir", required_argument, nullptr, OPT_WEB_DIR},
    {"padstream", required_argument, nullptr, OPT_PADSTREAM},
    {"portscout", required_argument, nullptr, OPT_PORTSCOUT},
    {"record-dir", required_argument, nullptr, OPT_RECORD_DIR},
    {"record", required_argument, nullptr, OPT_RECORD},
    {"record-max-mb", required_argument, nullptr, OPT_RECORD_MAX_MB},
    {"record-max-minutes", required_argument, nullptr, OPT_RECORD_MAX_MINUTES},
    {"record-keep-mb", required_argument, nullptr, OPT_RECORD_KEEP_MB},
    {"threshold", required_argument, nullptr, OPT_THRESHOLD},
    {"area-above", required_argument, nullptr, OPT_AREA_ABOVE},
    {"calibration", required_argument, nullptr, OPT_CALIBRATION},
    {"state-dir", required_argument, nullptr, OPT_STATE_DIR},
    {"business-name", required_argument, nullptr, OPT_BUSINESS_NAME},
    {"logo", required_argument, nullptr, OPT_LOGO},
    {"backup", required_argument, nullptr, OPT_BACKUP},
    {"log-file", required_argument, nullptr, OPT_LOG_FILE},
    {"mqtt", required_argument, nullptr, OPT_MQTT},
    {"mqtt-ca", required_argument, nullptr, OPT_MQTT_CA},
    {"mqtt-cert", required_argument, nullptr, OPT_MQTT_CERT},
    {"mqtt-key", required_argument, nullptr, OPT_MQTT_KEY},
    {"mqtt-password-file", required_argument, nullptr, OPT_MQTT_PASSWORD_FILE},
    {"board", required_argument, nullptr, OPT_BOARD},
    {"mqtt-metrics-rate", required_argument, nullptr, OPT_MQTT_METRICS_RATE},
    {"mqtt-images", required_argument, nullptr, OPT_MQTT_IMAGES},
    {"mqtt-commands", no_argument, nullptr, OPT_MQTT_COMMANDS},
    {"fleet", required_argument, nullptr, OPT_FLEET},
    {"version", no_argument, nullptr, OPT_VERSION},
    {"help", no_argument, nullptr, OPT_HELP},
    {nullptr, 0, nullptr, 0},
};

// The option as the user typed it, up to a '=' (for messages about it).
std::string as_typed(const char *arg) {
    // An unknown "--colour=red" is reported as "--colour". A null pointer gives an empty text.
    std::string s = arg ? arg : "";
    if (size_t eq = s.find('='); eq != std::string::npos) s.resize(eq);
    return s;
}

// Finds the name by its id, so messages show the full name even when the user typed a shortened
// one, which getopt_long accepts as long as it is unambiguous. The closing row has no name and is
// skipped.
const char *long_name(int id) {
    for (const option &o : LONG_OPTIONS)
        if (o.name && o.val == id) return o.name;
    return "?";
}

// The sizes of the recordings' files, from 1 to 1000000 (MB or minutes).
bool bound(const std::string &name, const std::string &value, uint64_t &out, std::string &error) {
    // Zero is refused, so none of these limits can be switched off with it; 1000000 still passes
    // and 1000001 does not.
    if (mat::parse_number(value, out) && out != 0 && out <= 1000000) return true;
    error = name + " takes a number from 1 to 1000000, not " + value;
    return false;
}

}  // namespace

// Fills o from the command line, and returns false with the reason in error at the first thing it
// can't accept. When an option with a value is repeated, the last one counts. --help and --version
// only set a flag, so the rest of the line is still checked and an error after them still makes
// the call fail.
bool parse_options(int argc, const char *const *argv, Options &o, std::string &error) {
    // getopt_long reorders the pointers it is given, never the strings: hand it a copy.
    std::vector<char *> args;
    for (int i = 0; i < argc; ++i)
        args.push_back(const_cast<char *>(argv[i]));
    // Ends the copy with a null pointer as argv itself ends; it is not counted in argc.
    args.push_back(nullptr);
    // Zero rather than 1 makes glibc's getopt also forget its position inside the previous
    // argument list.
    optind = 0;  // a fresh scan, also when called more than once
    opterr = 0;  // the messages below say what went wrong
    int c;
    // The colon at the start of ":h" makes a missing value come back as ':' instead of '?', so the
    // two cases can have different messages. -h is the only short option.
    while ((c = getopt_long(argc, args.data(), ":h", LONG_OPTIONS, nullptr)) != -1) {
        // Empty for 'h', '?' and ':', which lie below 256.
        const std::string name = c >= OPT_LISTEN ? std::string("--") + long_name(c) : "";
        // optarg is null for options without a value. "--name=" gives an empty text, which the
        // options that store their value unchecked accept.
        const std::string value = optarg ? optarg : "";
        // Declared before the switch because C++ forbids jumping to a case label past an
        // initialised variable; cases with a variable of their own have braces for the same
        // reason.
        uint64_t n = 0;
        switch (c) {
            case '?':
                if (optopt == '?') {  // -? asks for the help as -h does
                    o.help = true;
                    break;
                }
                // optopt tells three errors apart. An id from the table means a known option was
                // given a value it doesn't take, as in "--version=1"; another non-zero value is an
                // unknown short letter; zero is a long name that is unknown or fits several
                // options. For the last, getopt_long has already stepped past the argument, so it
                // stands at optind - 1.
                if (optopt >= OPT_LISTEN)
                    error = "option --" + std::string(long_name(optopt)) + " takes no value";
                else if (optopt != 0)
                    error = std::string("unknown option -") + static_cast<char>(optopt) +
                            " (--help lists them)";
                else
                    error = "unknown option " + as_typed(args[optind - 1]) + " (--help lists them)";
                return false;
            case ':':
                error = (optopt >= OPT_LISTEN ? std::string("--") + long_name(optopt)
                                              : as_typed(args[optind - 1])) +
                        " needs a value";
                return false;
            case 'h':
            case OPT_HELP:
                o.help = true;
                break;
            case OPT_VERSION:
                o.version = true;
                break;
            case OPT_LISTEN:
                // Stored before the check, so the text as typed is kept beside the host and port
                // taken from it.
                o.listen = value;
                if (!split_listen(value, o.host, o.port))
                    return error = "--listen takes ADDR:PORT, not " + value, false;
                break;
            case OPT_TOKEN_FILE:
                o.token_file = value;
                break;
            case OPT_VIEWER_TOKEN_FILE:
                o.viewer_token_file = value;
                break;
            case OPT_TLS_CERT:
                o.tls_cert = value;
                break;
            case OPT_TLS_KEY:
                o.tls_key = value;
                break;
            case OPT_INSECURE_HTTP:
                o.insecure_http = true;
                break;
            case OPT_CALIBRATION:
                o.calibration = value;
                break;
            case OPT_WEB_DIR:
                o.web_dir = value;
                break;
            case OPT_PADSTREAM:
                o.padstream = value;
                break;
            case OPT_PORTSCOUT:
                o.portscout = value;
                break;
            case OPT_RECORD_DIR:
                o.record_dir = value;
                break;
            case OPT_STATE_DIR:
                o.state_dir = value;
                break;
            case OPT_BUSINESS_NAME:
                // Counted in bytes, not letters: in UTF-8 an accented letter usually takes two, so
                // about 100 of them fill the limit.
                if (value.size() > 200)
                    return error = "--business-name takes at most 200 bytes", false;
                o.business_name = value;
                break;
            case OPT_LOGO:
                o.logo = value;
                break;
            case OPT_BACKUP:
                o.backup = value;
                break;
            case OPT_LOG_FILE:
                o.log_file = value;
                break;
            case OPT_RECORD:
                // Compared exactly, so "Always" is refused.
                if (value == "always")
                    o.record_mode = RecordMode::ALWAYS;
                else if (value == "on-request")
                    o.record_mode = RecordMode::ON_REQUEST;
                else
                    return error = "--record takes always or on-request, not " + value, false;
                break;
            case OPT_THRESHOLD:
                // The range is checked while n still has 64 bits; the cast to unsigned below then
                // can't cut anything off.
                if (!mat::parse_number(value, n) || n > 65535)
                    return error = "--threshold takes a number from 0 to 65535, not " + value,
                           false;
                o.threshold = static_cast<unsigned>(n);
                break;
            case OPT_AREA_ABOVE: {
                double x = 0;
                // Written as !(x >= 0) rather than x < 0 so that a NaN is refused too, since every
                // comparison with it is false.
                if (!mat::parse_number(value, x) || !(x >= 0) || x > 65535)
                    return error = "--area-above takes a pressure from 0 to 65535, not " + value,
                           false;
                o.area_above = x;
                break;
            }
            case OPT_RECORD_MAX_MB:
                // The limit goes straight into the option's own field, and the name is passed
                // along so that the shared message says which of the three was wrong.
                if (!bound(name, value, o.record_max_mb, error)) return false;
                break;
            case OPT_RECORD_MAX_MINUTES:
                if (!bound(name, value, o.record_max_minutes, error)) return false;
                break;
            case OPT_RECORD_KEEP_MB:
                if (!bound(name, value, o.record_keep_mb, error)) return false;
                break;
            case OPT_MQTT:
            case OPT_FLEET: {
                BrokerUrl u;
                // Parsed only to refuse a bad URL at the start; u is thrown away, the text is
                // stored, and mqtt_config parses it again. The option's name goes in front of the
                // message because --mqtt and --fleet share this case.
                if (!parse_broker_url(value, u, error)) return error = name + ": " + error, false;
                (c == OPT_MQTT ? o.mqtt_url : o.fleet_url) = value;
                break;
            }
            case OPT_MQTT_CA:
                o.mqtt_ca = value;
                break;
            case OPT_MQTT_CERT:
                o.mqtt_cert = value;
                break;
            case OPT_MQTT_KEY:
                o.mqtt_key = value;
                break;
            case OPT_MQTT_PASSWORD_FILE:
                o.mqtt_password_file = value;
                break;
            case OPT_BOARD:
                // Checked here because mqtt_config checks only a name it takes from the host. An
                // empty "--board=" is refused as well; there an empty board stands for the host
                // name.
                if (!safe_topic_level(value))
                    return error =
                               "--board takes 1 to 64 letters, digits, '-', '_' or '.' (not "
                               "first), not " +
                               value,
                           false;
                o.board = value;
                break;
            case OPT_MQTT_METRICS_RATE:
                // 0 is valid and turns the metrics off; 50 is the highest rate.
                if (!mat::parse_number(value, n) || n > 50)
                    return error = "--mqtt-metrics-rate takes a number from 0 to 50, not " + value,
                           false;
                o.mqtt_metrics_rate = static_cast<unsigned>(n);
                break;
            case OPT_MQTT_IMAGES:
                // Here too 0 means none, while 1 publishes all and 10 every tenth image.
                if (!mat::parse_number(value, n) || n > 1000000)
                    return error = "--mqtt-images takes a number from 0 to 1000000, not " + value,
                           false;
                o.mqtt_images = static_cast<unsigned>(n);
                break;
            case OPT_MQTT_COMMANDS:
                o.mqtt_commands = true;
                break;
            // An option that is in the table but has no case above ends here, so a forgotten case
            // shows as an error instead of being ignored.
            default:
                return error = "unknown option (--help lists them)", false;
        }
    }
    // getopt_long has moved the words that are no options to the end of args, so anything left
    // from optind on is a stray word, also one that stood between options. The first of them is
    // named.
    if (optind < argc)
        return error = "unknown option " + std::string(args[optind]) + " (--help lists them)",
               false;
    // True when just one of the two is given.
    if (o.tls_cert.empty() != o.tls_key.empty())
        return error = "--tls-cert and --tls-key go together", false;
    // The key needs no test of its own, as the check above has made sure that it comes with the
    // certificate.
    if (o.insecure_http && !o.tls_cert.empty())
        return error = "--insecure-http and --tls-cert exclude each other", false;
    // mqtt_config would let the fleet URL win without a word if both were set.
    if (!o.mqtt_url.empty() && !o.fleet_url.empty())
        return error = "--mqtt and --fleet exclude each other (a board or a fleet view)", false;
    if (!o.fleet_url.empty() && !o.record_dir.empty())
        return error = "a fleet view records nothing (no --record-dir with --fleet)", false;
    return true;
}

}  // namespace matd
