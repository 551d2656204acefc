/*
 * Turns the command line into an Options in three steps: a getopt_long loop checks and stores each
 * option, the arguments after "--" become the reader's command, and then the combinations are
 * checked. The first problem ends parsing with false and a message in err, and o may by then be
 * partly filled. Help and version return true at once, so neither later arguments nor combinations
 * are looked at. The colour mode is settled last, because only then is it known whether --color
 * was given.
 */
#include "options.h"

#include <getopt.h>

#include <cstring>

#include "image.h"
#include "parse_number.h"
#include "texts.h"

namespace padview {

const char HELP[] = TXT_HELP;

namespace {

// Whole numbers only (mat::parse_number), an unsigned one at most max.
bool parse_uint(const char *s, uint64_t max, uint64_t &out) {
    // Parsing into a local leaves out unchanged on failure, and the limit is checked before
    // callers narrow the value.
    uint64_t v = 0;
    if (!s || !mat::parse_number(s, v) || v > max) return false;
    out = v;
    return true;
}

// No range is applied here; each caller checks its own.
bool parse_double(const char *s, double &out) {
    return s && mat::parse_number(s, out);
}

}  // namespace

bool parse_options(int argc, char **argv, const char *colorterm, Options &o, std::string &err) {
    // The codes start at 256, above every character, so none can be mistaken for the 'h', ':' or
    // '?' that getopt_long also returns.
    enum {
        RANGE = 256,
        COLORMAP,
        COLOR,
        ROTATE,
        MIRROR,
        THRESHOLD,
        TARE,
        RECORD,
        METRICS_CSV,
        REPLAY,
        SPEED,
        START,
        PNG,
        GIF,
        CELL,
        NO_TTY,
        CALIBRATION,
        COMMANDS,
        SUMMARY,
        RIDER_KG,
        SADDLE_KG,
        REGIONS,
        AREA_ABOVE,
        SEGMENT,
        HELP_OPT,
        VERSION_OPT
    };
    // getopt_long accepts unambiguous prefixes too, such as "--rot" for --rotate, so adding a name
    // here can make a shortened form ambiguous. The row of nulls ends the table and must stay
    // last.
    static const option LONG[] = {
        {"range", required_argument, nullptr, RANGE},
        {"colormap", required_argument, nullptr, COLORMAP},
        {"color", required_argument, nullptr, COLOR},
        {"rotate", required_argument, nullptr, ROTATE},
        {"mirror", no_argument, nullptr, MIRROR},
        {"threshold", required_argument, nullptr, THRESHOLD},
        {"tare", required_argument, nullptr, TARE},
        {"record", required_argument, nullptr, RECORD},
        {"metrics-csv", required_argument, nullptr, METRICS_CSV},
        {"replay", required_argument, nullptr, REPLAY},
        {"speed", required_argument, nullptr, SPEED},
        {"start", required_argument, nullptr, START},
        {"png", required_argument, nullptr, PNG},
        {"gif", required_argument, nullptr, GIF},
        {"cell", required_argument, nullptr, CELL},
        {"no-tty", no_argument, nullptr, NO_TTY},
        {"calibration", required_argument, nullptr, CALIBRATION},
        {"commands", required_argument, nullptr, COMMANDS},
        {"summary", required_argument, nullptr, SUMMARY},
        {"rider-kg", required_argument, nullptr, RIDER_KG},
        {"saddle-kg", required_argument, nullptr, SADDLE_KG},
        {"regions", required_argument, nullptr, REGIONS},
        {"area-above", required_argument, nullptr, AREA_ABOVE},
        {"segment", required_argument, nullptr, SEGMENT},
        {"help", no_argument, nullptr, HELP_OPT},
        {"version", no_argument, nullptr, VERSION_OPT},
        {nullptr, 0, nullptr, 0},
    };
    // Returns false itself, so that a case can store its message and leave in a single return
    // statement.
    auto fail = [&](const std::string &text) {
        err = text;
        return false;
    };
    // Keeps getopt_long from printing messages of its own; the caller reports err instead.
    opterr = 0;
    // getopt keeps its position in a global, so it is set back to the first argument for each
    // call.
    optind = 1;
    // An int, as the codes do not fit a char and -1 ends the loop. The ':' after the '+' below
    // makes a missing value come back as ':' rather than '?', which is how it gets its own
    // message.
    int c;
    // '+': stop at the first argument that is not an option (the reader's command after "--").
    while ((c = getopt_long(argc, argv, "+:h", LONG, nullptr)) != -1) {
        uint64_t n = 0;
        // optarg is null for options without a value. The messages quote this copy.
        const std::string arg = optarg ? optarg : "";
        switch (c) {
            case RANGE: {
                // "0:500" splits at the colon into lo 0 and hi 500; "5:5" is refused because the
                // scale needs a width. Writing the test as !(hi > lo) also turns down a NaN on
                // either side.
                const char *colon = strchr(optarg, ':');
                double lo = 0, hi = 0;
                if (!colon ||
                    !parse_double(std::string(optarg, static_cast<size_t>(colon - optarg)).c_str(),
                                  lo) ||
                    !parse_double(colon + 1, hi) || !(hi > lo))
                    return fail("--range wants MIN:MAX with MIN < MAX, not '" + arg + "'");
                o.view.fixed_range = true, o.view.range_lo = lo, o.view.range_hi = hi;
                break;
            }
            case COLORMAP: {
                auto m = colormap_by_name(optarg);
                if (!m)
                    return fail("unknown colour map '" + arg + "' (viridis, inferno, clinical)");
                o.view.map = *m;
                break;
            }
            case COLOR:
                if (arg == "truecolor")
                    o.view.colors = ColorMode::TRUECOLOR;
                else if (arg == "256")
                    o.view.colors = ColorMode::PALETTE_256;
                else if (arg == "16")
                    o.view.colors = ColorMode::PALETTE_16;
                else
                    return fail("--color wants truecolor, 256 or 16, not '" + arg + "'");
                o.color_given = true;
                break;
            case ROTATE:
                // 360 fails on the maximum and 45 on the remainder, which leaves just the four
                // quarter turns.
                if (!parse_uint(optarg, 270, n) || n % 90 != 0)
                    return fail("--rotate wants 0, 90, 180 or 270, not '" + arg + "'");
                o.view.orient.rotate = static_cast<int>(n);
                break;
            case MIRROR:
                o.view.orient.mirror = true;
                break;
            case THRESHOLD:
                // The limit is the largest uint16_t, so the cast below loses nothing.
                if (!parse_uint(optarg, 65535, n))
                    return fail("--threshold wants a number from 0 to 65535, not '" + arg + "'");
                o.view.threshold = static_cast<uint16_t>(n);
                break;
            case TARE:
                // The message spells out its limit as a number; keep it in step with
                // Tare::MAX_FRAMES. The same goes for MAX_CELL_PX, ROWS and COLS further down.
                if (!parse_uint(optarg, Tare::MAX_FRAMES, n))
                    return fail("--tare wants a number of images from 0 to 10000, not '" + arg +
                                "'");
                o.view.tare = n;
                break;
            case RECORD:
                o.record = arg;
                break;
            case METRICS_CSV:
                o.metrics_csv = arg;
                break;
            case REPLAY:
                o.replay = arg;
                break;
            case SPEED:
                // 0 is accepted besides the range from MIN_SPEED to MAX_SPEED. The value is parsed
                // straight into o.speed, so a refused one may already be stored there.
                if (!parse_double(optarg, o.speed) ||
                    !(o.speed == 0 || (o.speed >= MIN_SPEED && o.speed <= MAX_SPEED)))
                    return fail("--speed wants 0 or a factor from 0.01 to 1000, not '" + arg + "'");
                break;
            case START:
                // Images count from 1. With 0 refused, an accepted --start always meets the
                // o.start > 0 test after the loop.
                if (!parse_uint(optarg, 1000000000000ull, n) || n == 0)
                    return fail("--start wants an image number from 1, not '" + arg + "'");
                o.start = n;
                break;
            case PNG:
                o.png_dir = arg;
                break;
            case GIF:
                o.gif = arg;
                break;
            case CELL:
                if (!parse_uint(optarg, MAX_CELL_PX, n) || n == 0)
                    return fail("--cell wants a size from 1 to 64 pixels, not '" + arg + "'");
                o.cell = static_cast<int>(n);
                break;
            case NO_TTY:
                o.no_tty = true;
                break;
            case CALIBRATION:
                o.calibration = arg;
                break;
            case COMMANDS:
                o.commands = arg;
                break;
            case SUMMARY:
                o.summary = arg;
                break;
            case RIDER_KG:
            case SADDLE_KG: {
                // Both weights share one check; c picks the name in the message and the field that
                // is set.
                double kg = 0;
                if (!parse_double(optarg, kg) || kg < 0 || kg > 1000)
                    return fail(std::string(c == RIDER_KG ? "--rider-kg" : "--saddle-kg") +
                                " wants a weight from 0 to 1000 kg, not '" + arg + "'");
                (c == RIDER_KG ? o.rider_kg : o.saddle_kg) = kg;
                break;
            }
            case REGIONS: {
                // "14x8" gives 14 rows and 8 columns. Each side has its own upper limit, ROWS and
                // COLS, and a capital X is not taken as the separator.
                const char *x = strchr(optarg, 'x');
                uint64_t r = 0, k = 0;
                if (!x ||
                    !parse_uint(std::string(optarg, static_cast<size_t>(x - optarg)).c_str(), ROWS,
                                r) ||
                    !parse_uint(x + 1, COLS, k) || r == 0 || k == 0)
                    return fail("--regions wants ROWSxCOLS, 1x1 to 28x16, not '" + arg + "'");
                o.region_rows = static_cast<int>(r), o.region_cols = static_cast<int>(k);
                break;
            }
            case AREA_ABOVE:
                if (!parse_double(optarg, o.area_above) || o.area_above < 0)
                    return fail("--area-above wants a pressure of 0 or more, not '" + arg + "'");
                break;
            case SEGMENT: {
                // FROM-TO in seconds from the first image; the numbers are never negative, so
                // the first '-' after the first character parts them.
                const size_t dash = arg.find('-', 1);
                // "12-40.5" parts at index 2 into 12 and 40.5. "-5-10" parts at its second '-',
                // and is then refused, since FROM may not be negative.
                double from = 0, to = 0;
                if (dash == std::string::npos || !parse_double(arg.substr(0, dash).c_str(), from) ||
                    !parse_double(arg.substr(dash + 1).c_str(), to) || from < 0 || !(to > from))
                    return fail(
                        "--segment wants FROM-TO in seconds, 0 <= FROM < TO (e.g. 12-40.5), "
                        "not '" +
                        arg + "'");
                o.segment_from_s = from;
                o.segment_to_s = to;
                break;
            }
            case 'h':
            case HELP_OPT:
                o.help = true;
                return true;
            case VERSION_OPT:
                o.version = true;
                return true;
            // getopt_long has already moved past the option, so optind - 1 is the argument to
            // name.
            case ':':
                return fail(std::string("option '") + argv[optind - 1] + "' needs a value");
            default:
                return fail(std::string("unknown option '") + argv[optind - 1] + "'");
        }
    }
    // The loop stops at the first plain argument or just after "--". With "padview -- cat x",
    // optind is 2, argv[1] is "--" and the command becomes "cat x"; with "padview x" the argument
    // before is the program name, so x is refused.
    if (optind < argc) {
        if (strcmp(argv[optind - 1], "--") != 0)
            return fail(std::string("unexpected argument '") + argv[optind] +
                        "' (a reader to run goes after '--')");
        o.command.assign(argv + optind, argv + argc);
    }
    // These checks come after the loop so that the order of options does not matter, and after
    // o.command is filled because several depend on it.
    if (!o.command.empty() && !o.replay.empty())
        return fail("--replay and a reader after '--' exclude each other");
    if (o.start > 0 && o.replay.empty()) return fail("--start needs --replay");
    if (!o.summary.empty() && (!o.command.empty() || !o.replay.empty()))
        return fail("--summary reads its file alone: no --replay, no reader after '--'");
    // An accepted --segment has TO above FROM and FROM at least 0, so a TO of 0 or more marks the
    // option as given.
    if (o.segment_to_s >= 0 && o.summary.empty()) return fail("--segment needs --summary");
    if (!o.commands.empty() && o.command.empty())
        return fail("--commands needs a reader after '--' to send them to");
    // Without --color the terminal's own hint decides: "truecolor" or "24bit" selects TRUECOLOR,
    // anything else or no hint at all the 256 colours. The 16 colours are used only on request.
    if (!o.color_given) {
        bool truecolor =
            colorterm && (strcmp(colorterm, "truecolor") == 0 || strcmp(colorterm, "24bit") == 0);
        o.view.colors = truecolor ? ColorMode::TRUECOLOR : ColorMode::PALETTE_256;
    }
    return true;
}

}  // namespace padview
