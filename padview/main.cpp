// padview: shows padstream's pressure images as a live heatmap in the terminal, records and
// replays them, and writes summary pictures. This file is the shell: options, files, the input
// loop with its pacing, and the terminal; the work is done by padview_core.
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "calibration.h"
#include "image.h"
#include "keys.h"
#include "record_file.h"
#include "stream_parser.h"
#include "terminal.h"
#include "viewer.h"

using namespace padview;

namespace {

const char HELP[] =
    "Usage: padview [OPTIONS]            (reads padstream output on standard input)\n"
    "       padview --replay FILE [OPTIONS]\n"
    "Shows the saddle mat's pressure images as a heatmap with metrics in the terminal.\n"
    "\n"
    "  --range MIN:MAX   fixed colour scale (default: automatic, 0 to the recent peak)\n"
    "  --colormap NAME   viridis (default), inferno or clinical\n"
    "  --rotate DEG      turn the picture clockwise by 0, 90, 180 or 270 degrees\n"
    "  --mirror          mirror the picture left to right (after rotating)\n"
    "  --threshold N     a cell is loaded when its value is above N (default 10)\n"
    "  --calibration FILE  the mat's calibration: pressures in kPa, loads in N, area in cm2\n"
    "                    (without it every value is raw)\n"
    "  --tare N          the first N images are the unloaded mat; subtract each cell's median\n"
    "  --record FILE     write every image shown to FILE (CSV with '#' metadata lines)\n"
    "  --replay FILE     play a record file or saved padstream output instead of stdin\n"
    "  --speed X         replay X times as fast as recorded (default 1; 0 = no pauses)\n"
    "  --png DIR         at the end write DIR/peak.png, DIR/mean.png and DIR/last.png\n"
    "  --gif FILE        write the run as an animated GIF\n"
    "  --cell PX         cell size in pixels for PNG and GIF (default 16, 1 to 64)\n"
    "  --no-tty          plain text: one metrics line per image, no picture\n"
    "  --help            this text\n"
    "\n"
    "Keys: space pauses and resumes, '.' or the right arrow steps one image (replay), q quits.\n"
    "Plain padstream output replays at 25 images per second.\n";

constexpr uint64_t PLAIN_FRAME_US = 40000;  // pace of input without recorded times
constexpr uint64_t REDRAW_MIN_US = 16000;   // at most about 60 pictures a second
constexpr size_t READ_CHUNK = 65536;

struct Options {
    ViewerOptions view;
    std::string record, replay, png_dir, gif, calibration;
    Calibration cal;
    double speed = 1.0;
    int cell = 16;
    bool no_tty = false;
};

[[noreturn]] void usage_error(const char *fmt, const char *arg) {
    fprintf(stderr, "padview: ");
    fprintf(stderr, fmt, arg);
    fprintf(stderr, "\nTry 'padview --help'.\n");
    exit(2);
}

bool parse_uint(const char *s, unsigned long max, unsigned long &out) {
    if (!s || !*s || *s == '-' || *s == '+') return false;
    char *end = nullptr;
    errno = 0;
    unsigned long v = strtoul(s, &end, 10);
    if (errno || *end || v > max) return false;
    out = v;
    return true;
}

bool parse_double(const char *s, double &out) {
    if (!s || !*s) return false;
    char *end = nullptr;
    errno = 0;
    double v = strtod(s, &end);
    if (errno || *end || !std::isfinite(v)) return false;
    out = v;
    return true;
}

Options parse_options(int argc, char **argv) {
    enum {
        RANGE = 256,
        COLORMAP,
        ROTATE,
        MIRROR,
        THRESHOLD,
        TARE,
        RECORD,
        REPLAY,
        SPEED,
        PNG,
        GIF,
        CELL,
        NO_TTY,
        CALIBRATION,
        HELP_OPT
    };
    static const option LONG[] = {
        {"range", required_argument, nullptr, RANGE},
        {"colormap", required_argument, nullptr, COLORMAP},
        {"rotate", required_argument, nullptr, ROTATE},
        {"mirror", no_argument, nullptr, MIRROR},
        {"threshold", required_argument, nullptr, THRESHOLD},
        {"tare", required_argument, nullptr, TARE},
        {"record", required_argument, nullptr, RECORD},
        {"replay", required_argument, nullptr, REPLAY},
        {"speed", required_argument, nullptr, SPEED},
        {"png", required_argument, nullptr, PNG},
        {"gif", required_argument, nullptr, GIF},
        {"cell", required_argument, nullptr, CELL},
        {"no-tty", no_argument, nullptr, NO_TTY},
        {"calibration", required_argument, nullptr, CALIBRATION},
        {"help", no_argument, nullptr, HELP_OPT},
        {nullptr, 0, nullptr, 0},
    };
    Options o;
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, ":", LONG, nullptr)) != -1) {
        unsigned long n = 0;
        switch (c) {
            case RANGE: {
                const char *colon = strchr(optarg, ':');
                double lo = 0, hi = 0;
                if (!colon ||
                    !parse_double(std::string(optarg, static_cast<size_t>(colon - optarg)).c_str(),
                                  lo) ||
                    !parse_double(colon + 1, hi) || !(hi > lo))
                    usage_error("--range wants MIN:MAX with MIN < MAX, not '%s'", optarg);
                o.view.fixed_range = true, o.view.range_lo = lo, o.view.range_hi = hi;
                break;
            }
            case COLORMAP: {
                auto m = colormap_by_name(optarg);
                if (!m) usage_error("unknown colour map '%s' (viridis, inferno, clinical)", optarg);
                o.view.map = *m;
                break;
            }
            case ROTATE:
                if (!parse_uint(optarg, 270, n) || n % 90 != 0)
                    usage_error("--rotate wants 0, 90, 180 or 270, not '%s'", optarg);
                o.view.orient.rotate = static_cast<int>(n);
                break;
            case MIRROR:
                o.view.orient.mirror = true;
                break;
            case THRESHOLD:
                if (!parse_uint(optarg, 65535, n))
                    usage_error("--threshold wants a number from 0 to 65535, not '%s'", optarg);
                o.view.threshold = static_cast<uint16_t>(n);
                break;
            case TARE:
                if (!parse_uint(optarg, Tare::MAX_FRAMES, n))
                    usage_error("--tare wants a number of images from 0 to 10000, not '%s'",
                                optarg);
                o.view.tare = n;
                break;
            case RECORD:
                o.record = optarg;
                break;
            case REPLAY:
                o.replay = optarg;
                break;
            case SPEED:
                if (!parse_double(optarg, o.speed) || o.speed < 0)
                    usage_error("--speed wants a factor of 0 or more, not '%s'", optarg);
                break;
            case PNG:
                o.png_dir = optarg;
                break;
            case GIF:
                o.gif = optarg;
                break;
            case CELL:
                if (!parse_uint(optarg, MAX_CELL_PX, n) || n == 0)
                    usage_error("--cell wants a size from 1 to 64 pixels, not '%s'", optarg);
                o.cell = static_cast<int>(n);
                break;
            case NO_TTY:
                o.no_tty = true;
                break;
            case CALIBRATION:
                o.calibration = optarg;
                break;
            case HELP_OPT:
                fputs(HELP, stdout), exit(0);
            case ':':
                usage_error("option '%s' needs a value", argv[optind - 1]);
            default:
                usage_error("unknown option '%s'", argv[optind - 1]);
        }
    }
    if (optind < argc) usage_error("unexpected argument '%s'", argv[optind]);
    const char *ct = getenv("COLORTERM");
    o.view.truecolor = ct && (strcmp(ct, "truecolor") == 0 || strcmp(ct, "24bit") == 0);
    return o;
}

uint64_t now_us() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

std::string start_time_text() {
    time_t t = time(nullptr);
    tm utc;
    char buf[64] = "unknown";
    if (gmtime_r(&t, &utc)) strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return buf;
}

// Parser events, kept in order until the loop takes them (bounded by one read's worth).
struct Event {
    bool is_frame = true;
    ParsedFrame frame;
    std::string status;
    uint64_t skipped = 0;  // lines skipped before this event
};

class Queue : public StreamParser::Sink {
  public:
    std::deque<Event> events;
    uint64_t skipped = 0;
    void on_frame(const ParsedFrame &f) override { events.push_back({true, f, {}, skipped}); }
    void on_status(std::string_view text) override {
        events.push_back({false, {}, std::string(text.substr(0, 4096)), skipped});
    }
    void on_meta(std::string_view, std::string_view) override {}
    void on_skip(SkipReason) override { ++skipped; }
};

class App {
  public:
    explicit App(const Options &o) : opt_(o), viewer_(o.view), parser_(queue_) {}
    int run();

  private:
    bool open_outputs();
    bool draw(bool force);
    void handle_key(Key k);
    bool read_keys(int timeout_ms);
    bool show(const Event &e);
    int finish();
    bool write_pngs();

    Options opt_;
    Viewer viewer_;
    Queue queue_;
    StreamParser parser_;
    int in_fd_ = STDIN_FILENO;
    int key_fd_ = -1;
    bool tty_ = false;
    bool quit_ = false;
    bool paused_ = false;
    bool step_ = false;
    bool output_closed_ = false;
    uint64_t start_us_ = 0;
    uint64_t last_draw_ = 0;
    bool dirty_ = false;
    FILE *record_file_ = nullptr;
    FILE *gif_file_ = nullptr;
    RecordWriter *record_ = nullptr;
    GifWriter gif_;
    KeyDecoder keys_;
    std::string out_;
    uint64_t plain_frames_ = 0;
    // Replay clock: the recorded time reached, and when it was reached.
    uint64_t replay_pos_ = 0, replay_anchor_ = 0;
    bool replay_started_ = false;
    uint64_t first_time_ = 0;
};

bool App::open_outputs() {
    if (!opt_.record.empty()) {
        record_file_ = fopen(opt_.record.c_str(), "w");
        if (!record_file_) {
            fprintf(stderr, "padview: cannot create %s: %s\n", opt_.record.c_str(),
                    strerror(errno));
            return false;
        }
        record_ = new RecordWriter(record_file_);
        record_->set_header({opt_.view.tare, opt_.view.threshold, start_time_text()});
        viewer_.set_record(record_);
    }
    if (!opt_.gif.empty()) {
        gif_file_ = fopen(opt_.gif.c_str(), "wb");
        std::string err;
        if (!gif_file_) {
            fprintf(stderr, "padview: cannot create %s: %s\n", opt_.gif.c_str(), strerror(errno));
            return false;
        }
        if (!gif_.open(gif_file_, opt_.view.map, opt_.cell, opt_.view.orient, err)) {
            fprintf(stderr, "padview: %s: %s\n", opt_.gif.c_str(), err.c_str());
            return false;
        }
        viewer_.set_gif(&gif_);
    }
    if (!opt_.png_dir.empty() && mkdir(opt_.png_dir.c_str(), 0777) != 0 && errno != EEXIST) {
        fprintf(stderr, "padview: cannot create %s: %s\n", opt_.png_dir.c_str(), strerror(errno));
        return false;
    }
    return true;
}

// Draws the current picture (tty) when something changed and the last one is old enough.
bool App::draw(bool force) {
    if (!tty_ || viewer_.frames_in() == 0 || output_closed_) return true;
    if (take_redraw_request()) {
        // After a stop or a new window size the screen holds anything: clear it first.
        force = true;
        const char clear[] = "\x1b[2J";
        if (!write_all(STDOUT_FILENO, clear, sizeof clear - 1)) {
            output_closed_ = true;
            return false;
        }
    }
    // A paused live picture stands still while the images go on into the record and the maps.
    if (paused_ && opt_.replay.empty() && !force) return true;
    uint64_t now = now_us();
    if (!force && (!dirty_ || now - last_draw_ < REDRAW_MIN_US)) return true;
    out_.clear();
    if (queue_.events.empty()) viewer_.set_skipped(parser_.skipped().total());
    viewer_.set_paused(paused_);
    viewer_.render(out_, now);
    last_draw_ = now;
    dirty_ = false;
    if (!write_all(STDOUT_FILENO, out_.data(), out_.size())) {
        output_closed_ = true;
        return false;
    }
    return true;
}

void App::handle_key(Key k) {
    switch (k) {
        case Key::QUIT:
            quit_ = true;
            break;
        case Key::PAUSE:
            paused_ = !paused_;
            if (!paused_) replay_anchor_ = now_us();  // resume from where it stopped
            dirty_ = true;
            draw(true);
            break;
        case Key::STEP:
            if (!paused_) paused_ = true;
            step_ = true;
            break;
        case Key::NONE:
            break;
    }
}

// Waits up to timeout_ms (-1: for ever) for keys and handles them; false when none came.
bool App::read_keys(int timeout_ms) {
    if (key_fd_ < 0) {
        if (timeout_ms > 0) poll(nullptr, 0, timeout_ms);
        return false;
    }
    pollfd p{key_fd_, POLLIN, 0};
    int r = poll(&p, 1, timeout_ms);
    if (r <= 0) return false;
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
        key_fd_ = -1;  // the terminal went away; go on without keys
        return false;
    }
    char buf[64];
    ssize_t n = read(key_fd_, buf, sizeof buf);
    if (n <= 0) {
        if (n == 0 || (errno != EINTR && errno != EAGAIN)) key_fd_ = -1;
        return false;
    }
    for (ssize_t i = 0; i < n; ++i)
        handle_key(keys_.feed(buf[i]));
    return true;
}

// Takes one event; in a replay it first waits until the image is due. False to stop.
bool App::show(const Event &e) {
    viewer_.set_skipped(e.skipped);
    if (!e.is_frame) {
        viewer_.add_status(e.status);
        dirty_ = true;
        return true;
    }
    uint64_t rec_time = e.frame.has_time ? e.frame.time_us : plain_frames_ * PLAIN_FRAME_US;
    ++plain_frames_;
    uint64_t time_us;
    if (!opt_.replay.empty()) {
        if (!replay_started_) {
            replay_started_ = true;
            first_time_ = rec_time;
            replay_anchor_ = now_us();
            replay_pos_ = 0;
        }
        uint64_t due = rec_time >= first_time_ ? rec_time - first_time_ : replay_pos_;
        for (;;) {
            if (quit_) return false;
            if (paused_ && key_fd_ < 0) paused_ = false;  // the keyboard went away: play on
            if (paused_) {
                if (step_) {
                    step_ = false;
                    replay_pos_ = due;
                    break;
                }
                draw(false);
                read_keys(-1);
                continue;
            }
            if (opt_.speed == 0) {
                replay_pos_ = due;
                read_keys(0);
                break;
            }
            uint64_t now = now_us();
            double pos = replay_pos_ + static_cast<double>(now - replay_anchor_) * opt_.speed;
            if (pos >= static_cast<double>(due)) {
                // Keep the clock exact: re-anchor at the due time, not at now.
                replay_pos_ = due;
                replay_anchor_ = now - static_cast<uint64_t>((pos - due) / opt_.speed);
                read_keys(0);
                break;
            }
            double wait_ms = (due - pos) / opt_.speed / 1000.0;
            draw(false);  // a redraw asked for by a signal comes now, not with the next image
            read_keys(static_cast<int>(std::ceil(wait_ms > 500 ? 500 : wait_ms)));
        }
        time_us = rec_time;
    } else {
        time_us = now_us() - start_us_;
    }
    uint64_t now = now_us();
    if (viewer_.add_frame(e.frame, time_us, now)) {
        dirty_ = true;
        if (!tty_) {
            out_.clear();
            out_ += "frame " + std::to_string(viewer_.frames_shown()) + "  ";
            viewer_.render_text(out_, now);
            if (!write_all(STDOUT_FILENO, out_.data(), out_.size())) {
                output_closed_ = true;
                return false;
            }
        }
    } else {
        dirty_ = true;
    }
    if (!opt_.replay.empty() && opt_.speed != 0)
        draw(true);
    else
        draw(false);
    return !output_closed_ && !quit_;
}

int App::run() {
    if (!opt_.replay.empty()) {
        in_fd_ = open(opt_.replay.c_str(), O_RDONLY | O_CLOEXEC);
        if (in_fd_ < 0) {
            fprintf(stderr, "padview: cannot open %s: %s\n", opt_.replay.c_str(), strerror(errno));
            return 1;
        }
    }
    tty_ = !opt_.no_tty;
    if (tty_ && !isatty(STDOUT_FILENO)) {
        fprintf(stderr,
                "padview: standard output is not a terminal; use --no-tty for plain text "
                "output\n");
        return 2;
    }
    if (!open_outputs()) return 1;
    std::string err;
    if (!install_signal_handlers(err)) {
        fprintf(stderr, "padview: %s\n", err.c_str());
        return 1;
    }
    if (tty_) {
        Orientation o = opt_.view.orient;
        int below = picture_lines(o) + METRICS_LINES + 1;
        // Restore: colours off, cursor shown, cursor below the picture.
        set_restore_sequence(STDOUT_FILENO,
                             "\x1b[0m\x1b[" + std::to_string(below) + ";1H\x1b[?25h");
    }
    key_fd_ = open_key_input(opt_.replay.empty());
    if (key_fd_ >= 0 && !enter_raw_mode(key_fd_, err)) {
        fprintf(stderr, "padview: keys are off: %s\n", err.c_str());
        key_fd_ = -1;
    }
    if (tty_) {
        const char start[] = "\x1b[?25l\x1b[2J\x1b[H";
        set_resume_sequence(start);
        if (!write_all(STDOUT_FILENO, start, sizeof start - 1)) output_closed_ = true;
    }
    start_us_ = now_us();

    static char buf[READ_CHUNK];
    bool eof = false;
    while (!eof && !quit_ && !output_closed_) {
        pollfd p[2] = {{in_fd_, POLLIN, 0}, {key_fd_, POLLIN, 0}};
        int np = key_fd_ >= 0 ? 2 : 1;
        int r = poll(p, static_cast<nfds_t>(np), 250);
        if (r < 0) {
            if (errno == EINTR) continue;
            fprintf(stderr, "padview: poll: %s\n", strerror(errno));
            break;
        }
        if (np == 2 && p[1].revents) read_keys(0);
        if (r == 0 || !(p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            draw(false);  // keeps the rate shown current while the input is quiet
            continue;
        }
        ssize_t n = read(in_fd_, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            fprintf(stderr, "padview: read: %s\n", strerror(errno));
            break;
        }
        if (n == 0) {
            parser_.finish();
            eof = true;
        } else {
            parser_.feed(buf, static_cast<size_t>(n));
        }
        dirty_ = true;
        while (!queue_.events.empty() && !quit_ && !output_closed_) {
            if (!show(queue_.events.front())) break;
            queue_.events.pop_front();
        }
        queue_.events.clear();
        draw(false);
    }
    return finish();
}

bool App::write_pngs() {
    if (opt_.png_dir.empty()) return true;
    if (!viewer_.has_image()) {
        fprintf(stderr, "padview: no images, so no PNG written\n");
        return true;
    }
    const RunMaps &m = viewer_.maps();
    const std::array<double, CELLS> &peak = m.peak(), &last = viewer_.last();
    std::array<double, CELLS> mean = m.mean();
    struct Out {
        const char *name;
        const std::array<double, CELLS> *values;
    } outs[] = {{"peak.png", &peak}, {"mean.png", &mean}, {"last.png", &last}};
    bool ok = true;
    for (const Out &o : outs) {
        double top = 0;
        for (double v : *o.values)
            top = v > top ? v : top;
        double lo, hi;
        viewer_.image_range(top, lo, hi);
        Image img = draw_map(*o.values, lo, hi, opt_.view.map, opt_.cell, opt_.view.orient);
        std::string path = opt_.png_dir + "/" + o.name, err;
        FILE *f = fopen(path.c_str(), "wb");
        if (!f) {
            fprintf(stderr, "padview: cannot create %s: %s\n", path.c_str(), strerror(errno));
            ok = false;
            continue;
        }
        bool w = write_png(f, img, err);
        if (fclose(f) != 0 && w) w = false, err = strerror(errno);
        if (!w) {
            fprintf(stderr, "padview: %s: %s\n", path.c_str(), err.c_str());
            ok = false;
        }
    }
    return ok;
}

int App::finish() {
    // Whatever a stop left in the parser still counts; the last picture is drawn once more.
    queue_.events.clear();
    draw(true);
    restore_terminal();
    int status = 0;
    if (record_) {
        if (!record_->ok() || fclose(record_file_) != 0) {
            fprintf(stderr, "padview: writing %s failed\n", opt_.record.c_str());
            status = 1;
        }
        delete record_;
    }
    if (gif_file_) {
        std::string err = viewer_.gif_error();
        bool ok = err.empty() && gif_.close(err);
        if (fclose(gif_file_) != 0 && ok) ok = false, err = strerror(errno);
        if (!ok) {
            fprintf(stderr, "padview: %s: %s\n", opt_.gif.c_str(), err.c_str());
            status = 1;
        }
    }
    if (!write_pngs()) status = 1;
    const SkipCounts &sk = parser_.skipped();
    fprintf(stderr, "padview: %" PRIu64 " images shown", viewer_.frames_shown());
    if (opt_.view.tare > 0) fprintf(stderr, " (after %zu for the tare)", opt_.view.tare);
    if (sk.total() == 0) {
        fprintf(stderr, "; no lines skipped\n");
    } else {
        fprintf(stderr, "; %" PRIu64 " lines skipped:", sk.total());
        const char *sep = " ";
        for (int r = 0; r < SKIP_REASONS; ++r) {
            if (sk.by_reason[r] == 0) continue;
            fprintf(stderr, "%s%" PRIu64 " %s", sep, sk.by_reason[r],
                    skip_reason_text(static_cast<SkipReason>(r)));
            sep = ", ";
        }
        fprintf(stderr, "\n");
    }
    return status;
}

}  // namespace

int main(int argc, char **argv) {
    Options o = parse_options(argc, argv);
    if (!o.calibration.empty()) {
        FILE *f = fopen(o.calibration.c_str(), "r");
        std::string err;
        if (!f) {
            fprintf(stderr, "padview: cannot open %s: %s\n", o.calibration.c_str(),
                    strerror(errno));
            return 1;
        }
        bool ok = o.cal.read(f, err);
        fclose(f);
        if (!ok) {
            fprintf(stderr, "padview: %s: %s\n", o.calibration.c_str(), err.c_str());
            return 1;
        }
        o.view.cal = &o.cal;
    }
    App app(o);
    return app.run();
}
