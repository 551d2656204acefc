#include "options.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace matsim {

namespace {

bool to_u64(std::string_view s, std::uint64_t &v) {
    if (s.empty()) return false;
    auto res = std::from_chars(s.data(), s.data() + s.size(), v);
    return res.ec == std::errc() && res.ptr == s.data() + s.size();
}

bool to_double(const std::string &s, double &v) {
    if (s.empty()) return false;
    char *end = nullptr;
    v = std::strtod(s.c_str(), &end);
    return end == s.c_str() + s.size() && std::isfinite(v);
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool parse_hex(std::string_view text, std::vector<std::uint8_t> &out) {
    out.clear();
    int high = -1;
    for (char c : text) {
        if (c == ' ' || c == ':') {
            if (high >= 0) return false;  // half a byte before the gap
            continue;
        }
        const int d = hex_digit(c);
        if (d < 0) return false;
        if (high < 0) {
            high = d;
        } else {
            out.push_back(static_cast<std::uint8_t>(high << 4 | d));
            high = -1;
        }
    }
    return high < 0 && !out.empty();
}

bool parse_options(int argc, const char *const *argv, Options &opt, std::string &error) {
    std::string send_bytes;
    bool have_send_bytes = false;
    opt.mat.mount_after = DEFAULT_MOUNT_AFTER_S;
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        std::string value;
        bool inline_value = false;
        if (name.rfind("--", 0) != 0) {
            error = "unexpected argument '" + name + "'";
            return false;
        }
        if (auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
            inline_value = true;
        }
        // Flags without a value.
        static const char *const FLAGS[] = {
            "--fast", "--no-ident", "--lf-only", "--silent", "--ignore-reader-speed", "--help"};
        bool is_flag = false;
        for (const char *f : FLAGS)
            is_flag = is_flag || name == f;
        if (is_flag) {
            if (inline_value) {
                error = "option " + name + " takes no value";
                return false;
            }
            if (name == "--fast") opt.mat.fast = true;
            if (name == "--no-ident") opt.mat.ascii.has_ident = false;
            if (name == "--lf-only") opt.mat.ascii.crlf = false;
            if (name == "--silent") opt.silent = true;
            if (name == "--ignore-reader-speed") opt.ignore_reader_speed = true;
            if (name == "--help") opt.help = true;
            continue;
        }
        if (!inline_value) {
            if (i + 1 >= argc) {
                error = "option " + name + " needs a value";
                return false;
            }
            value = argv[++i];
        }
        auto bad = [&](const char *what) {
            error = "bad value '" + value + "' for " + name + ": " + what;
            return false;
        };
        std::uint64_t u = 0;
        double d = 0.0;
        if (name == "--kind") {
            if (value != "A" && value != "B") return bad("A or B");
            opt.mat.kind = value[0];
        } else if (name == "--protocol") {
            if (value == "binary") {
                opt.mat.protocol = Protocol::BINARY;
            } else if (value == "ascii") {
                opt.mat.protocol = Protocol::ASCII;
            } else {
                return bad("binary or ascii");
            }
        } else if (name == "--fps") {
            if (!to_double(value, d) || d <= 0.0 || d > 10000.0) return bad("0 < N <= 10000");
            opt.mat.fps = d;
        } else if (name == "--status-every") {
            if (!to_u64(value, u) || u > 1000000) return bad("a number 0..1000000");
            opt.mat.status_every = static_cast<unsigned>(u);
        } else if (name == "--count") {
            if (!to_u64(value, u)) return bad("a number");
            opt.mat.has_count = true;
            opt.mat.count = u;
        } else if (name == "--baud") {
            if (!to_u64(value, u) ||
                (u != 19200 && u != 38400 && u != 57600 && u != 115200 && u != 230400)) {
                return bad("19200, 38400, 57600, 115200 or 230400");
            }
            opt.baud = static_cast<int>(u);
        } else if (name == "--corrupt" || name == "--drop") {
            if (!to_double(value, d) || d < 0.0 || d > 1.0) return bad("a probability 0..1");
            (name == "--corrupt" ? opt.mat.damage.corrupt : opt.mat.damage.drop) = d;
        } else if (name == "--seed") {
            if (!to_u64(value, u)) return bad("a number");
            opt.mat.seed = u;
            opt.mat.damage.seed = u;
        } else if (name == "--separator") {
            if (!to_u64(value, u) || u < 1 || u > 64) return bad("1..64");
            opt.mat.separator_len = static_cast<int>(u);
        } else if (name == "--ident") {
            opt.mat.ascii.ident = value;
            opt.mat.ascii.has_ident = true;
        } else if (name == "--account") {
            opt.account = value;
        } else if (name == "--record") {
            opt.record = value;
        } else if (name == "--replay") {
            opt.replay = value;
        } else if (name == "--images") {
            opt.images = value;
        } else if (name == "--commands-log") {
            opt.commands_log = value;
        } else if (name == "--link") {
            opt.link = value;
        } else if (name == "--write-calibration") {
            opt.write_calibration = value;
        } else if (name == "--mount-after") {
            if (!to_double(value, d) || d < 0.0 || d > 86400.0) return bad("seconds 0..86400");
            opt.mat.mount_after = d;
        } else if (name == "--unplug-after" || name == "--silent-after") {
            if (!to_double(value, d) || d < 0.0) return bad("seconds >= 0");
            (name == "--unplug-after" ? opt.unplug_after : opt.silent_after) = d;
        } else if (name == "--send-bytes") {
            send_bytes = value;
            have_send_bytes = true;
        } else {
            error = "unknown option " + name;
            return false;
        }
        if ((name == "--account" || name == "--record" || name == "--replay" ||
             name == "--images" || name == "--commands-log" || name == "--link" ||
             name == "--write-calibration") &&
            value.empty()) {
            return bad("a file name");
        }
    }
    if (opt.mat.damage.corrupt + opt.mat.damage.drop > 1.0) {
        error = "--corrupt and --drop together exceed 1";
        return false;
    }
    if (have_send_bytes) {
        if (!opt.replay.empty()) {
            error = "--send-bytes and --replay exclude each other";
            return false;
        }
        if (!parse_hex(send_bytes, opt.mat.payload)) {
            error = "bad value '" + send_bytes + "' for --send-bytes: pairs of hex digits";
            return false;
        }
        opt.mat.source = Source::SEND_BYTES;
    }
    if (!opt.replay.empty()) opt.mat.source = Source::REPLAY;
    return true;
}

const char *help_text() {
    return R"(Usage: matsim [OPTION]...
A simulated saddle pressure mat on a pseudo-terminal. The first line on standard output is the
name of the line relative to /dev (e.g. pts/4); the reader opens /dev/<that name>.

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
Line:
  --ignore-reader-speed    the reader's line speed garbles nothing (mat with its own USB chip);
                           otherwise, while the speed set on the line differs from --baud,
                           matsim sends garbage that no reader can take for data
  --link PATH              symlink PATH -> the line, removed at the end
  --unplug-after S         after S seconds remove the link, hang up the line, exit 0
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
  --help                   this text

Commands from the reader: "version" (answered by a status record with the version text), "stop"
(answered "stop OK\r\n"; then every line is answered "<line> OK\r\n"), "run" (resumes).
Ends cleanly on SIGINT, SIGTERM and SIGHUP (exit status 0); bad options: exit status 2.
)";
}

}  // namespace matsim
