/*
 * Turns the command line into an Options value and supplies the usage text. parse_options lets
 * getopt_long walk the arguments, checks each value as it arrives, and tests combinations of
 * options only after the scan, so their order on the command line does not matter there. The first
 * fault ends the work with false and a message in error, and opt may then be partly filled. Two
 * tables drive the scan: one names the long options, the other sends file names to their fields.
 * The scan runs on getopt's global variables, so two calls must not overlap.
 */
#include "options.h"

#include <getopt.h>

#include <cstdlib>

#include "line_speed.h"
#include "parse_number.h"

namespace matsim {

// Reads hex digits in pairs, with high holding the first digit of an open pair and -1 between
// pairs. "ff 30" and "ff:30" give the bytes FF, 30, while "f f" fails at the gap. After a failure
// out may still hold the bytes decoded so far.
bool parse_hex(std::string_view text, std::vector<std::uint8_t> &out) {
    out.clear();
    int high = -1;
    for (char c : text) {
        if (c == ' ' || c == ':') {
            if (high >= 0) return false;  // half a byte before the gap
            continue;
        }
        const int d = mat::hex_digit(c);
        if (d < 0) return false;
        if (high < 0) {
            high = d;
        } else {
            out.push_back(static_cast<std::uint8_t>(high << 4 | d));
            high = -1;
        }
    }
    // An odd number of digits leaves high set, as the third digit of "fff" does, and is refused.
    // So is text without any digit, such as "" or a lone space.
    return high < 0 && !out.empty();
}

namespace {

// Long options without a short form take these values.
enum OptionId {
    // Starting at 1000 keeps these ids clear of the character codes 'h', '?' and ':' that
    // getopt_long also returns. parse_options takes every id from OPT_FAST up for a long option,
    // so OPT_FAST must remain the smallest.
    OPT_FAST = 1000,
    OPT_NO_IDENT,
    OPT_LF_ONLY,
    OPT_SILENT,
    OPT_IGNORE_READER_SPEED,
    OPT_VERBOSE,
    OPT_VERSION,
    OPT_KIND,
    OPT_PROTOCOL,
    OPT_FPS,
    OPT_STATUS_EVERY,
    OPT_COUNT,
    OPT_BAUD,
    OPT_CORRUPT,
    OPT_DROP,
    OPT_SEED,
    OPT_SEPARATOR,
    OPT_IDENT,
    OPT_ACCOUNT,
    OPT_RECORD,
    OPT_REPLAY,
    OPT_IMAGES,
    OPT_COMMANDS_LOG,
    OPT_LINK,
    OPT_DEVICE,
    OPT_UNPLUG_AFTER,
    OPT_SILENT_AFTER,
    OPT_SILENT_FOR,
    OPT_SEND_BYTES,
    OPT_WRITE_CALIBRATION,
    OPT_MOUNT_AFTER,
    OPT_GAIT,
    OPT_STRIDE_HZ,
    OPT_RIDE,
};

// The null third field makes getopt_long return the fourth as its result. A new option needs an
// id, a row here and either a case in parse_options or a row in FILE_OPTIONS; with neither it is
// reported as unknown. The row of zeros ends the table for getopt_long and must stay last.
const option LONG_OPTIONS[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, OPT_VERSION},
    {"fast", no_argument, nullptr, OPT_FAST},
    {"no-ident", no_argument, nullptr, OPT_NO_IDENT},
    {"lf-only", no_argument, nullptr, OPT_LF_ONLY},
    {"silent", no_argument, nullptr, OPT_SILENT},
    {"ignore-reader-speed", no_argument, nullptr, OPT_IGNORE_READER_SPEED},
    {"verbose", no_argument, nullptr, OPT_VERBOSE},
    {"kind", required_argument, nullptr, OPT_KIND},
    {"protocol", required_argument, nullptr, OPT_PROTOCOL},
    {"fps", required_argument, nullptr, OPT_FPS},
    {"status-every", required_argument, nullptr, OPT_STATUS_EVERY},
    {"count", required_argument, nullptr, OPT_COUNT},
    {"baud", required_argument, nullptr, OPT_BAUD},
    {"corrupt", required_argument, nullptr, OPT_CORRUPT},
    {"drop", required_argument, nullptr, OPT_DROP},
    {"seed", required_argument, nullptr, OPT_SEED},
    {"separator", required_argument, nullptr, OPT_SEPARATOR},
    {"ident", required_argument, nullptr, OPT_IDENT},
    {"account", required_argument, nullptr, OPT_ACCOUNT},
    {"record", required_argument, nullptr, OPT_RECORD},
    {"replay", required_argument, nullptr, OPT_REPLAY},
    {"images", required_argument, nullptr, OPT_IMAGES},
    {"commands-log", required_argument, nullptr, OPT_COMMANDS_LOG},
    {"link", required_argument, nullptr, OPT_LINK},
    {"device", required_argument, nullptr, OPT_DEVICE},
    {"unplug-after", required_argument, nullptr, OPT_UNPLUG_AFTER},
    {"silent-after", required_argument, nullptr, OPT_SILENT_AFTER},
    {"silent-for", required_argument, nullptr, OPT_SILENT_FOR},
    {"send-bytes", required_argument, nullptr, OPT_SEND_BYTES},
    {"write-calibration", required_argument, nullptr, OPT_WRITE_CALIBRATION},
    {"mount-after", required_argument, nullptr, OPT_MOUNT_AFTER},
    {"gait", required_argument, nullptr, OPT_GAIT},
    {"stride-hz", required_argument, nullptr, OPT_STRIDE_HZ},
    {"ride", required_argument, nullptr, OPT_RIDE},
    {nullptr, 0, nullptr, 0},
};

// Options whose value is a file name (not empty), and where it goes.
struct FileOption {
    // Pairs an option id with a pointer to the member of Options that receives the value, so one
    // piece of code can store every file name.
    int id;
    std::string Options::*field;
};
const FileOption FILE_OPTIONS[] = {
    {OPT_ACCOUNT, &Options::account},
    {OPT_RECORD, &Options::record},
    {OPT_REPLAY, &Options::replay},
    {OPT_IMAGES, &Options::images},
    {OPT_COMMANDS_LOG, &Options::commands_log},
    {OPT_LINK, &Options::link},
    {OPT_DEVICE, &Options::device},
    {OPT_WRITE_CALIBRATION, &Options::write_calibration},
};

// Returns null for an id that is not in the table, which parse_options reports as an unknown
// option.
const FileOption *file_option(int id) {
    for (const FileOption &f : FILE_OPTIONS) {
        if (f.id == id) return &f;
    }
    return nullptr;
}

// Finds the name for messages from the id: 1003 gives "silent". The terminating row has a null
// name and is skipped.
const char *long_name(int id) {
    for (const option &o : LONG_OPTIONS) {
        if (o.name && o.val == id) return o.name;
    }
    return "?";
}

// The option as the user typed it, up to a '=' (for messages about it).
std::string as_typed(const char *arg) {
    // A null argument becomes an empty string. "--fsp=30" is cut to "--fsp", so the message names
    // the option without its value.
    std::string s = arg ? arg : "";
    if (const auto eq = s.find('='); eq != std::string::npos) s.resize(eq);
    return s;
}

}  // namespace

// Options that are not given leave their fields in opt untouched, apart from the mounting time, so
// opt should come in with its defaults. error is written only when the result is false.
bool parse_options(int argc, const char *const *argv, Options &opt, std::string &error) {
    // getopt_long reorders the pointers it is given, never the strings: hand it a copy.
    std::vector<char *> args;
    for (int i = 0; i < argc; ++i)
        args.push_back(const_cast<char *>(argv[i]));
    // The list ends with a null pointer, as argv does. Since getopt_long reorders this copy,
    // optind counts positions in args and must not be used on argv.
    args.push_back(nullptr);
    std::string send_bytes;
    // Tells an empty --send-bytes value, which parse_hex later refuses, from an option that was
    // not given.
    bool have_send_bytes = false;
    // Set before the scan so that --mount-after can replace it; it overrides the 0.0 that
    // MatConfig starts with.
    opt.mat.mount_after = DEFAULT_MOUNT_AFTER_S;
    // For GNU getopt, 0 instead of 1 also resets its internal scanning state.
    optind = 0;  // a fresh scan, also when called more than once
    opterr = 0;  // the messages below say what went wrong
    int c;
    // The leading ':' makes a missing value come back as ':' instead of '?', which gives it a
    // message of its own. "-h" is the only short option.
    while ((c = getopt_long(argc, args.data(), ":h", LONG_OPTIONS, nullptr)) != -1) {
        // The name comes from the table, so an abbreviation such as --prot, which getopt_long
        // accepts, is reported as --protocol.
        const std::string name = c >= OPT_FAST ? std::string("--") + long_name(c) : "";
        const std::string value = optarg ? optarg : "";
        // Returns false so that a case can fill in error and leave parse_options in one statement.
        auto bad = [&](const char *what) {
            error = "bad value '" + value + "' for " + name + ": " + what;
            return false;
        };
        std::uint64_t u = 0;
        double d = 0.0;
        switch (c) {
            case '?': {
                const std::string typed = as_typed(args[optind - 1]);
                // optopt tells three faults apart. For "--fast=1" it holds the option's id, for an
                // unknown "-x" it holds the character, and for an unknown long option it is 0,
                // which leaves only the typed text to show.
                if (optopt >= OPT_FAST) {
                    error = "option --" + std::string(long_name(optopt)) + " takes no value";
                } else if (optopt != 0) {
                    error = std::string("unknown option -") + static_cast<char>(optopt);
                } else {
                    error = "unknown option " + typed;
                }
                return false;
            }
            case ':':
                error = "option " +
                        (optopt >= OPT_FAST ? std::string("--") + long_name(optopt)
                                            : as_typed(args[optind - 1])) +
                        " needs a value";
                return false;
            case 'h':
                opt.help = true;
                break;
            case OPT_VERSION:
                opt.version = true;
                break;
            case OPT_FAST:
                opt.mat.fast = true;
                break;
            case OPT_NO_IDENT:
                opt.mat.ascii.has_ident = false;
                break;
            case OPT_LF_ONLY:
                opt.mat.ascii.crlf = false;
                break;
            case OPT_SILENT:
                opt.silent = true;
                break;
            case OPT_IGNORE_READER_SPEED:
                opt.ignore_reader_speed = true;
                break;
            case OPT_VERBOSE:
                opt.verbose = true;
                break;
            case OPT_KIND:
                // The whole string is compared, so "" and "AB" fail and value[0] is the complete
                // value.
                if (value != "A" && value != "B") return bad("A or B");
                opt.mat.kind = value[0];
                break;
            case OPT_PROTOCOL:
                if (value == "binary") {
                    opt.mat.protocol = Protocol::BINARY;
                } else if (value == "ascii") {
                    opt.mat.protocol = Protocol::ASCII;
                } else {
                    return bad("binary or ascii");
                }
                break;
            case OPT_FPS:
                // Zero must stay out because MatStream divides by fps to get the image period. At
                // the upper limit the period is 0.1 ms.
                if (!mat::parse_number(value, d) || d <= 0.0 || d > 10000.0)
                    return bad("0 < N <= 10000");
                opt.mat.fps = d;
                break;
            case OPT_STATUS_EVERY:
                // The upper limit also makes the narrowing to unsigned below lossless.
                if (!mat::parse_number(value, u) || u > 1000000) return bad("a number 0..1000000");
                opt.mat.status_every = static_cast<unsigned>(u);
                break;
            case OPT_COUNT:
                if (!mat::parse_number(value, u)) return bad("a number");
                // The flag separates "--count 0", which finishes a generated stream before its
                // first image, from no limit at all.
                opt.mat.has_count = true;
                opt.mat.count = u;
                break;
            case OPT_BAUD:
                if (!mat::parse_number(value, u) ||
                    !mat::mat_speed_by_baud(static_cast<unsigned long>(u)))
                    return bad("19200, 38400, 57600, 115200 or 230400");
                opt.baud = static_cast<int>(u);
                break;
            case OPT_CORRUPT:
            case OPT_DROP:
                // Each probability is checked alone here; their sum has to wait until the scan is
                // over, because the other one may still follow.
                if (!mat::parse_number(value, d) || d < 0.0 || d > 1.0)
                    return bad("a probability 0..1");
                (c == OPT_CORRUPT ? opt.mat.damage.corrupt : opt.mat.damage.drop) = d;
                break;
            case OPT_SEED:
                if (!mat::parse_number(value, u)) return bad("a number");
                // One seed feeds both the image generator and the damage, so a single number fixes
                // both.
                opt.mat.seed = u;
                opt.mat.damage.seed = u;
                break;
            case OPT_SEPARATOR:
                if (!mat::parse_number(value, u) || u < 1 || u > 64) return bad("1..64");
                opt.mat.separator_len = static_cast<int>(u);
                break;
            case OPT_IDENT:
                opt.mat.ascii.ident = value;
                // Turns the identification line back on after an earlier --no-ident, so the later
                // of the two options wins. An empty text still counts as a line to send.
                opt.mat.ascii.has_ident = true;
                break;
            case OPT_UNPLUG_AFTER:
            case OPT_SILENT_AFTER:
            case OPT_SILENT_FOR:
                if (!mat::parse_number(value, d) || d < 0.0) return bad("seconds >= 0");
                (c == OPT_UNPLUG_AFTER   ? opt.unplug_after
                 : c == OPT_SILENT_AFTER ? opt.silent_after
                                         : opt.silent_for) = d;
                break;
            case OPT_MOUNT_AFTER:
                // At the highest rate, a full day is 86400 * 10000 = 864 million images, far below
                // the cap in mount_images.
                if (!mat::parse_number(value, d) || d < 0.0 || d > 86400.0)
                    return bad("seconds 0..86400");
                opt.mat.mount_after = d;
                break;
            case OPT_GAIT:
                if (!parse_gait(value, opt.mat.gait)) return bad("halt, walk, trot or canter");
                break;
            case OPT_RIDE: {
                std::string why;
                // why may die at the end of this case, since bad() has copied its text into error
                // by then.
                if (!parse_ride_plan(value, opt.mat.ride, why)) return bad(why.c_str());
                break;
            }
            case OPT_STRIDE_HZ:
                // The message spells out the limits, so it and the help text must change together
                // with the two constants. A lower limit above zero lets the checks after the scan
                // read stride_hz > 0 as "given".
                if (!mat::parse_number(value, d) || d < MIN_STRIDE_HZ || d > MAX_STRIDE_HZ)
                    return bad("strides per second 0.5..3");
                opt.mat.stride_hz = d;
                break;
            case OPT_SEND_BYTES:
                send_bytes = value;
                have_send_bytes = true;
                break;
            default: {
                // File options have no case of their own and all arrive here.
                const FileOption *f = file_option(c);
                if (!f) {
                    error = "unknown option " + as_typed(args[optind - 1]);
                    return false;
                }
                // An empty field means "not given" in the checks on device and replay below, so an
                // empty name cannot be accepted.
                if (value.empty()) return bad("a file name");
                opt.*(f->field) = value;
                break;
            }
        }
    }
    // getopt_long moves plain arguments behind the options, so whatever is left starts at optind.
    // The first of them is named.
    if (optind < argc) {
        error = "unexpected argument '" + std::string(args[optind]) + "'";
        return false;
    }
    // 0.5 and 0.5 pass, 0.6 and 0.5 do not.
    if (opt.mat.damage.corrupt + opt.mat.damage.drop > 1.0) {
        error = "--corrupt and --drop together exceed 1";
        return false;
    }
    // unplug_after counts as given from 0 up, so its value without the option has to be negative.
    if (!opt.device.empty() && opt.unplug_after >= 0.0) {
        error = "--unplug-after needs matsim's own line: a program cannot pull a port's cable";
        return false;
    }
    if (have_send_bytes) {
        if (!opt.replay.empty()) {
            error = "--send-bytes and --replay exclude each other";
            return false;
        }
        // Decoded only after the conflict with --replay is ruled out, because both sources use the
        // same payload. For --replay only the source is chosen here; the capture's bytes are not
        // loaded in this function.
        if (!parse_hex(send_bytes, opt.mat.payload)) {
            error = "bad value '" + send_bytes + "' for --send-bytes: pairs of hex digits";
            return false;
        }
        opt.mat.source = Source::SEND_BYTES;
    }
    if (!opt.replay.empty()) opt.mat.source = Source::REPLAY;
    if (!opt.mat.ride.empty()) {
        // This has to come before gait is filled from the first leg, or the plan would collide
        // with its own gait.
        if (opt.mat.gait != Gait::NONE || opt.mat.stride_hz > 0) {
            error = "--ride rides each gait at its own stride: no --gait, no --stride-hz with it";
            return false;
        }
        opt.mat.gait = opt.mat.ride.front().gait;
    }
    // Without --gait the gait is still NONE and the stride rate is refused, as it is for halt. A
    // plan cannot get here with a stride rate, since the block above has already turned that pair
    // away.
    if (opt.mat.stride_hz > 0 && opt.mat.gait != Gait::WALK && opt.mat.gait != Gait::TROT &&
        opt.mat.gait != Gait::CANTER) {
        error = "--stride-hz needs --gait walk, trot or canter";
        return false;
    }
    return true;
}

const char *help_text() {
    // In this raw string "\r\n" is shown as typed, not as line ends. The defaults and ranges are
    // plain text, such as 25 for --fps and 1..64 for --separator, so they must be changed along
    // with MatConfig and the checks in parse_options.
    return R"(Usage: matsim [OPTION]...
A simulated saddle pressure mat on a pseudo-terminal. The first line on standard output is the
name of the line relative to /dev (e.g. pts/4); the reader opens /dev/<that name>. With --device
the mat sends on an existing serial port instead (the same first line names it).

Stream:
  --protocol binary|ascii  binary record stream (default) or ASCII text lines
  --kind A|B               kind of the image records (default A)
  --fps N                  images (ASCII groups) per second, default 25
  --fast                   no pacing: as fast as the line takes the bytes (nothing is lost)
  --status-every N         a status record after every N images; 0 = never (default)
  --count N                stop after N images, print "done", stay on the line until a signal
  --separator N            0xFF bytes between description and values, 1..64 (default 1)
  --seed S                 seed of the image noise and of the damage (default 1)
  --mount-after S          the mat lies unloaded for S seconds (at --fps), then the rider mounts
                           over one second (default 3; 0 = seated from the first image)
  --gait halt|walk|trot|canter
                           a riding rider: the load rises and falls with the horse's strides,
                           and its mean over a stride is the weight of a 75 kg rider and a
                           12 kg saddle (told on standard error at the start)
  --stride-hz F            strides per second, 0.5..3 (default: walk 0.9, trot 1.4, canter 1.7);
                           the time is the image's index / --fps, also with --fast
  --ride PLAN              several gaits one after the other, GAIT:SECONDS,... from the first
                           image on (e.g. halt:5,walk:20,trot:20), each at its own stride; the
                           last goes on after its time; each leg told on standard error
  --baud N                 own line speed: 19200, 38400, 57600, 115200 (default), 230400;
                           bytes go out at N/10 per second
ASCII protocol:
  --ident TEXT             identification line after the empty line (default "S-1"; "" allowed)
  --no-ident               a standard mat: groups begin directly with a data line
  --lf-only                lines end "\n" instead of "\r\n"
Damage:
  --corrupt P              replace each byte with probability P (another byte)
  --drop P                 drop each byte with probability P
Other sources:
  --replay FILE            send the raw capture FILE (paced), then behave as after --count
  --send-bytes HEX         send only these bytes (e.g. ffff30414646), repeated, paced
  --silent                 send nothing at all
  --silent-after S         stop sending after S seconds (the line stays open)
  --silent-for S           send nothing for the first S seconds, then as usual (a mat that
                           waits before it sends)
Line:
  --ignore-reader-speed    the reader's line speed garbles nothing (mat with its own USB chip);
                           otherwise, while the speed set on the line differs from --baud,
                           matsim sends garbage that no reader can take for data
  --device PATH            send on the serial port PATH instead of a pseudo-terminal (e.g. a
                           USB gadget's /dev/ttyGS0, or a USB-serial adapter on a null-modem
                           cable); matsim ends with status 0 when the port hangs up (unplugged),
                           and the reader's line speed is not seen (a wrong one garbles by itself)
  --link PATH              symlink PATH -> the line, removed at the end
  --verbose                a line on standard error each time a reader opens the line or leaves
                           it ("matsim: reader on pts/N", "matsim: reader left pts/N")
  --unplug-after S         after S seconds remove the link, hang up the line, exit 0 (not with
                           --device: a program cannot pull a port's cable)
Files:
  --account FILE           at the end (and after --count) one line per image sent:
                             <index> <ok|damaged> <kind> <hash> <sync-ok|sync-damaged>
                           index counts from 1; hash is FNV-1a 64 (16 hex digits) of the values as
                           sent, two bytes each, high byte first; damaged: a byte of the record
                           (sync run and check field included) was dropped or replaced, or the
                           record was cut off; sync-damaged: the damage hit the sync run in front
                           of the image, so a reader may lose the record before it as well
  --images FILE            every image sent, one line of 448 comma-separated values (line k =
                           image k of the account)
  --record FILE            every byte sent, raw
  --commands-log FILE      every byte the reader sent, appended and flushed as received
  --write-calibration FILE write the simulated sensor's calibration (raw -> kPa, pitch) to FILE
                           and end; padview --calibration FILE then shows the rider in kPa
  -h, --help               this text
  --version                matsim's version

Commands from the reader: "version" (answered by a status record with the version text), "stop"
(answered "stop OK\r\n"; then every line is answered "<line> OK\r\n"), "run" (resumes).
Ends cleanly on SIGINT, SIGTERM and SIGHUP (exit status 0); bad options: exit status 2.
)";
}

}  // namespace matsim
