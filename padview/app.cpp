// The opening comment of app.h says what this file does. It is the one shell file over 300
// lines: the loop, the replay's waiting and seeking, and the end of a run share App's state.
#include "app.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cinttypes>
#include <cmath>
#include <cstring>

#include "clock.h"
#include "terminal.h"

namespace padview {

namespace {

constexpr uint64_t PLAIN_FRAME_US = 40000;  // pace of input without recorded times
constexpr uint64_t REDRAW_MIN_US = 16000;   // at most about 60 pictures a second
constexpr uint64_t REFRESH_US = 500000;     // redraw at least this often (rate, notices)
constexpr uint64_t NO_DATA_US = 3000000;    // no image for this long: say so
constexpr size_t READ_CHUNK = 65536;
constexpr size_t READER_ERROR_LINES = 20;  // the reader's last lines kept for the end
constexpr size_t READER_LINE_MAX = 1024;

uint64_t now_us() {
    return static_cast<uint64_t>(mat::now_us());
}

std::string start_time_text() {
    time_t t = time(nullptr);
    tm utc;
    char buf[64] = "unknown";
    if (gmtime_r(&t, &utc)) strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return buf;
}

std::string plural(uint64_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// 75.3 s -> "1:15.3"; long gaps -> "3 h 12 min".
std::string duration_text(double s) {
    char buf[64];
    if (s >= 3600)
        snprintf(buf, sizeof buf, "%.0f h %.0f min", std::floor(s / 3600),
                 std::floor(std::fmod(s, 3600) / 60));
    else
        snprintf(buf, sizeof buf, "%d:%04.1f", static_cast<int>(s / 60), std::fmod(s, 60));
    return buf;
}

// Counts the images of a replay file and their recorded span, before it plays.
class CountingSink : public StreamParser::Sink {
  public:
    uint64_t images = 0, first = 0, last = 0;
    bool timed = false;
    void on_frame(const ParsedFrame &f) override {
        if (f.has_time) {
            if (!timed) first = f.time_us;
            timed = true, last = f.time_us;
        }
        ++images;
    }
    void on_status(std::string_view) override {}
    void on_meta(std::string_view, std::string_view) override {}
    void on_skip(SkipReason) override {}
};

}  // namespace

App::App(const Options &o, const Calibration *cal, const Font *font)
    : opt_(o), cal_(cal), font_(font), viewer_(o.view), clock_(o.speed) {
    parser_ = std::make_unique<StreamParser>(queue_);
    time_t t = time(nullptr);
    tm local;
    char buf[64] = "";
    if (localtime_r(&t, &local)) strftime(buf, sizeof buf, "%Y-%m-%d %H:%M %Z", &local);
    start_text_ = buf;
}

PictureStyle App::picture_style() const {
    return {opt_.view.map,        opt_.cell,
            opt_.view.orient,     cal_ ? std::string("kPa") : std::string("raw values"),
            viewer_.no_contact(), font_};
}

PictureText App::picture_text(const std::string &title, const std::string &metrics) const {
    std::string source = !opt_.replay.empty()
                             ? "replay of " + opt_.replay
                             : (opt_.command.empty() ? "live" : "live from " + reader_.name());
    std::string when = start_text_;
    if (!opt_.replay.empty() && !queue_.recorded_start.empty()) {
        std::string safe;
        put_safe_text(safe, queue_.recorded_start, 64);
        when = "recorded " + safe;
    }
    std::string sub = when + "  \xc2\xb7  " + source + "  \xc2\xb7  " +
                      plural(viewer_.frames_shown(), "image", "images") + "  \xc2\xb7  " +
                      (cal_ ? "pressure in kPa" : "raw sensor values (no calibration)");
    return {title, sub, metrics};
}

bool App::open_input() {
    if (!opt_.command.empty()) {
        std::string err;
        if (!reader_.start(opt_.command, err)) {
            fprintf(stderr, "padview: %s\n", err.c_str());
            return false;
        }
        in_fd_ = reader_.output_fd();
        if (!opt_.commands.empty()) {
            commands_fd_ = open(opt_.commands.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (commands_fd_ < 0) {
                fprintf(stderr, "padview: cannot open %s: %s\n", opt_.commands.c_str(),
                        strerror(errno));
                reader_.stop("quit");
                return false;
            }
        }
        return true;
    }
    if (opt_.replay.empty()) {
        in_fd_ = STDIN_FILENO;
        return true;
    }
    in_fd_ = open(opt_.replay.c_str(), O_RDONLY | O_CLOEXEC);
    if (in_fd_ < 0) {
        fprintf(stderr, "padview: cannot open %s: %s\n", opt_.replay.c_str(), strerror(errno));
        return false;
    }
    // A first pass counts the images, for "image k of n" and the seek keys.
    CountingSink count;
    StreamParser counter(count);
    static char buf[READ_CHUNK];
    ssize_t n;
    while ((n = read(in_fd_, buf, sizeof buf)) > 0)
        counter.feed(buf, static_cast<size_t>(n));
    counter.finish();
    images_in_file_ = count.images;
    span_us_ = count.timed && count.last > count.first ? count.last - count.first : 0;
    if (n < 0 || lseek(in_fd_, 0, SEEK_SET) != 0) {
        fprintf(stderr, "padview: cannot read %s: %s\n", opt_.replay.c_str(), strerror(errno));
        return false;
    }
    if (opt_.start > images_in_file_) {
        fprintf(stderr, "padview: --start %" PRIu64 ": %s holds %s\n", opt_.start,
                opt_.replay.c_str(), plural(images_in_file_, "image", "images").c_str());
        return false;
    }
    seek_to_ = opt_.start;
    return true;
}

bool App::reopen_replay() {
    if (lseek(in_fd_, 0, SEEK_SET) != 0) return false;
    queue_.events.clear();
    queue_.skipped = 0;
    parser_ = std::make_unique<StreamParser>(queue_);
    image_no_ = 0;
    plain_frames_ = 0;
    eof_ = false;
    clock_.restart();
    return true;
}

bool App::open_outputs() {
    auto create = [](const std::string &path, const char *mode) {
        FILE *f = fopen(path.c_str(), mode);
        if (!f) fprintf(stderr, "padview: cannot create %s: %s\n", path.c_str(), strerror(errno));
        return f;
    };
    if (!opt_.record.empty()) {
        if (!(record_file_ = create(opt_.record, "w"))) return false;
        record_ = std::make_unique<RecordWriter>(record_file_);
        record_->set_header({opt_.view.tare, opt_.view.threshold, start_time_text()});
        viewer_.set_record(record_.get());
    }
    if (!opt_.metrics_csv.empty()) {
        if (!(csv_file_ = create(opt_.metrics_csv, "w"))) return false;
        fprintf(csv_file_,
                "image,seconds,unit,total,peak,mean,loaded,area_cm2,cop_row,cop_col,"
                "symmetry_pct,front_pct,left,right,front,rear\n");
    }
    if (!opt_.gif.empty()) {
        if (!(gif_file_ = create(opt_.gif, "wb"))) return false;
        std::string err;
        if (!gif_.open(gif_file_, picture_style(), err)) {
            fprintf(stderr, "padview: %s: %s\n", opt_.gif.c_str(), err.c_str());
            return false;
        }
        viewer_.set_gif(&gif_);
    }
    if (!opt_.png_dir.empty()) {
        // Checked now, so a folder that cannot be written does not cost the whole run.
        if (mkdir(opt_.png_dir.c_str(), 0777) != 0 && errno != EEXIST) {
            fprintf(stderr, "padview: cannot create %s: %s\n", opt_.png_dir.c_str(),
                    strerror(errno));
            return false;
        }
        std::string probe = opt_.png_dir + "/.padview-XXXXXX";
        int fd = mkstemp(probe.data());
        if (fd < 0) {
            fprintf(stderr, "padview: cannot write into %s: %s\n", opt_.png_dir.c_str(),
                    strerror(errno));
            return false;
        }
        close(fd);
        unlink(probe.c_str());
    }
    return true;
}

std::string App::notice(uint64_t now) const {
    if (!opt_.replay.empty()) {
        if (clock_.last_gap_us() > 0)
            return "A gap of " + duration_text(clock_.last_gap_us() / 1e6) +
                   " in the recording, not waited out.";
        return {};
    }
    uint64_t since = now - (viewer_.frames_in() > 0 ? last_image_us_ : start_us_);
    if (eof_) return "The input has ended.";
    if (since < NO_DATA_US)
        return viewer_.frames_in() > 0 ? std::string() : "waiting for images\xe2\x80\xa6";
    return "No image for " + std::to_string(since / 1000000) +
           " s. Likely: a wrong speed (-B), the mat unplugged or off, or stopped (type :run).";
}

// Draws the current picture (tty) when something changed and the last one is old enough.
bool App::draw(bool force) {
    if (!tty_ || output_closed_) return true;
    if (take_redraw_request()) {
        // After a stop or a new window size the screen holds anything: clear it first.
        force = true;
        const char clear[] = "\x1b[2J";
        if (!write_all(STDOUT_FILENO, clear, sizeof clear - 1)) {
            output_closed_ = true;
            return false;
        }
    }
    uint64_t now = now_us();
    // The rate and the notices change with time alone.
    if (now - last_draw_ >= REFRESH_US) dirty_ = true;
    // A paused live picture stands still while the images go on into the record and the maps.
    if (paused_ && opt_.replay.empty() && !force && !editing_) return true;
    if (!force && (!dirty_ || now - last_draw_ < REDRAW_MIN_US)) return true;
    out_.clear();
    if (queue_.events.empty()) viewer_.set_skipped(parser_->skipped().total());
    viewer_.set_paused(paused_);
    std::string position, note = notice(now), bottom = editing_ ? ":" + command_.text() : bottom_;
    if (!opt_.replay.empty() && shown_no_ > 0) {
        position = "image " + std::to_string(shown_no_) + " of " + std::to_string(images_in_file_) +
                   "  " + duration_text((rec_time_ - first_time_) / 1e6);
    }
    if (note.rfind("No image", 0) == 0 && !editing_)
        bottom = "Another program may hold the line. portscout -l lists the mats and their speeds.";
    int rows = 0, cols = 0;
    terminal_size(STDOUT_FILENO, rows, cols);
    int scale = scale_for(opt_.view.orient, rows, cols);
    if (scale != scale_) {
        // A new layout: clear what the old one left, and end below the new one.
        scale_ = scale;
        out_ += "\x1b[2J";
        int below = scale > 0 ? opt_.view.orient.rows() * scale / 2 + TEXT_LINES + 1 : 2;
        set_restore_sequence(STDOUT_FILENO,
                             "\x1b[0m\x1b[" + std::to_string(below) + ";1H\x1b[?25h");
    }
    if (scale == 0) {
        // Too small for the picture: one short line that says so, nothing that scrolls.
        std::string size = std::to_string(cols) + "x" + std::to_string(rows);
        std::string need = std::to_string(opt_.view.orient.cols() + LABEL_COLUMNS) + "x" +
                           std::to_string(picture_lines(opt_.view.orient) + TEXT_LINES + 1);
        out_ += "\x1b[H";
        for (const std::string &line :
             {"Terminal too small: " + size + ".", "padview needs " + need + ",",
              std::string("or use --no-tty.")}) {
            out_.append(line, 0, static_cast<size_t>(cols));
            out_ += "\x1b[K\r\n";
            if (--rows <= 1) break;
        }
    } else {
        viewer_.render(out_, now, {position, note, bottom, scale, cols});
    }
    last_draw_ = now;
    dirty_ = false;
    if (!write_all(STDOUT_FILENO, out_.data(), out_.size())) {
        output_closed_ = true;
        return false;
    }
    return true;
}

void App::seek(uint64_t image) {
    if (opt_.replay.empty() || images_in_file_ == 0) return;
    if (image < 1) image = 1;
    if (image > images_in_file_) image = images_in_file_;
    if (image == shown_no_ && seek_to_ == 0) return;
    seek_to_ = image;
    seeking_ = true;
    if (image <= image_no_) reopen_pending_ = true;  // behind what has been read: from the top
    if (paused_) step_ = true;                       // show the image reached, then stand
}

void App::handle_key(Key k) {
    bool replay = !opt_.replay.empty();
    // Images per 10 s of the recording (25 per second when it has no times).
    uint64_t ten_s =
        span_us_ > 0 ? static_cast<uint64_t>(std::llround(10e6 * (images_in_file_ - 1) / span_us_))
                     : 250;
    // Keys that come before a seek is done count from where it goes.
    uint64_t at = seek_to_ > 0 ? seek_to_ : shown_no_;
    switch (k) {
        case Key::QUIT:
            quit_ = true;
            break;
        case Key::PAUSE:
            paused_ = !paused_;
            if (!paused_) clock_.restart();  // resume from where it stopped
            dirty_ = true;
            draw(true);
            break;
        case Key::STEP:
            if (!replay) break;
            paused_ = true;
            step_ = true;
            break;
        case Key::BACK:
            if (!replay) break;
            paused_ = true;
            seek(at > 1 ? at - 1 : 1);
            break;
        case Key::FIRST:
            if (replay) seek(1);
            break;
        case Key::LAST:
            if (replay) seek(images_in_file_);
            break;
        case Key::AHEAD:
            if (replay) seek(at + (ten_s > 0 ? ten_s : 1));
            break;
        case Key::BEHIND:
            if (replay) seek(at > ten_s ? at - ten_s : 1);
            break;
        case Key::COMMAND:
            if (opt_.command.empty()) {
                bottom_ =
                    "No reader to send commands to: start it through padview, as in "
                    "padview -- padstream -B 230400 ttyACM0.";
            } else {
                editing_ = true;
            }
            dirty_ = true;
            draw(true);
            break;
        case Key::NONE:
            break;
    }
}

void App::handle_byte(char c) {
    if (!editing_) {
        handle_key(keys_.feed(c));
        return;
    }
    CommandLine::Result r = command_.feed(c);
    if (r == CommandLine::Result::DONE) {
        std::string line = command_.take();
        editing_ = false;
        bottom_ = reader_.send_line(line) ? "sent: " + line
                                          : "could not send '" + line + "': the reader is gone";
    } else if (r == CommandLine::Result::CANCELLED) {
        editing_ = false;
        bottom_.clear();
    }
    dirty_ = true;
    draw(true);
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
        handle_byte(buf[i]);
    return true;
}

void App::read_commands() {
    char buf[1024];
    ssize_t n = read(commands_fd_, buf, sizeof buf);
    if (n <= 0) {
        if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            close(commands_fd_);
            commands_fd_ = -1;
        }
        return;
    }
    for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] != '\n') {
            if (commands_partial_.size() < CommandLine::MAX) commands_partial_ += buf[i];
            continue;
        }
        bottom_ = reader_.send_line(commands_partial_) ? "sent: " + commands_partial_
                                                       : "could not send: the reader is gone";
        commands_partial_.clear();
        dirty_ = true;
    }
}

void App::read_reader_errors() {
    char buf[4096];
    ssize_t n = read(reader_.error_fd(), buf, sizeof buf);
    if (n <= 0) {
        if (n == 0 || (errno != EINTR && errno != EAGAIN)) reader_.close_error();
        return;
    }
    for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] != '\n') {
            if (err_partial_.size() < READER_LINE_MAX) err_partial_ += buf[i];
            continue;
        }
        if (!err_partial_.empty() && err_partial_.back() == '\r') err_partial_.pop_back();
        if (reader_errors_.size() >= READER_ERROR_LINES) reader_errors_.pop_front();
        reader_errors_.push_back(err_partial_);
        bottom_ = reader_.name() + ": " + err_partial_;
        err_partial_.clear();
        dirty_ = true;
    }
}

// In a replay: waits until the image recorded at rec_time is due, handling keys meanwhile.
// False to stop (quit, or a seek that starts the file again).
bool App::wait_until_due(uint64_t rec_time) {
    for (;;) {
        if (quit_ || reopen_pending_) return false;
        if (seeking_) return true;  // images on the way to a seek are not waited for
        if (paused_ && key_fd_ < 0) paused_ = false;  // the keyboard went away: play on
        if (paused_) {
            if (step_) {
                step_ = false;
                return true;
            }
            draw(false);
            read_keys(-1);
            continue;
        }
        uint64_t wait = clock_.wait_us(rec_time, now_us());
        if (wait == 0) {
            read_keys(0);
            return !quit_ && !reopen_pending_;
        }
        draw(false);  // a redraw asked for by a signal comes now, not with the next image
        uint64_t ms = (wait + 999) / 1000;
        read_keys(static_cast<int>(ms > 250 ? 250 : ms));
    }
}

void App::write_metrics_csv(uint64_t rec_time) {
    if (!csv_file_) return;
    const Metrics &m = viewer_.metrics();
    fprintf(csv_file_, "%" PRIu64 ",%.6f,%s,%.3f,%.3f,%.3f,%d,", viewer_.frames_shown(),
            rec_time / 1e6, unit_name(cal_), m.total, m.peak, m.mean, m.loaded);
    if (m.calibrated) fprintf(csv_file_, "%.2f", m.area_cm2);
    if (m.has_cop)
        fprintf(csv_file_, ",%.3f,%.3f,%.2f,%.2f", m.cop_row, m.cop_col, m.si, m.front_pct);
    else
        fputs(",,,,", csv_file_);
    fprintf(csv_file_, ",%.3f,%.3f,%.3f,%.3f\n", m.left, m.right, m.front, m.rear);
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
    bool replay = !opt_.replay.empty();
    uint64_t time_us;
    if (replay) {
        ++image_no_;
        if (!have_first_time_) first_time_ = rec_time, have_first_time_ = true;
        if (seek_to_ > 0 && image_no_ < seek_to_) return true;  // on the way to a seek
        if (seek_to_ > 0 && image_no_ == seek_to_) {
            seek_to_ = 0;
            seeking_ = false;
            clock_.restart();
        }
        if (!wait_until_due(rec_time)) return false;
        if (seeking_) return true;
        clock_.shown(rec_time, now_us());
        shown_no_ = image_no_;
        rec_time_ = rec_time;
        time_us = rec_time;
    } else {
        time_us = now_us() - start_us_;
    }
    uint64_t now = now_us();
    last_image_us_ = now;
    if (viewer_.add_frame(e.frame, time_us, now)) {
        write_metrics_csv(time_us);
        if (!tty_) {
            out_.clear();
            out_ += "frame " + std::to_string(viewer_.frames_shown()) + "  ";
            viewer_.render_text(out_, now);
            if (!write_all(STDOUT_FILENO, out_.data(), out_.size())) {
                output_closed_ = true;
                return false;
            }
        }
    }
    dirty_ = true;
    draw(replay && opt_.speed != 0);
    return !output_closed_ && !quit_;
}

int App::run() {
    if (!open_input()) return 1;
    tty_ = !opt_.no_tty;
    if (tty_ && !isatty(STDOUT_FILENO)) {
        fprintf(stderr,
                "padview: standard output is not a terminal; use --no-tty for plain text "
                "output\n");
        reader_.stop("quit");
        return 2;
    }
    if (!open_outputs()) {
        reader_.stop("quit");
        return 1;
    }
    std::string err;
    if (!install_signal_handlers(err)) {
        fprintf(stderr, "padview: %s\n", err.c_str());
        return 1;
    }
    if (tty_) {
        int below = picture_lines(opt_.view.orient) + TEXT_LINES + 1;
        // Restore: colours off, cursor shown, cursor below the picture (moved with the layout).
        set_restore_sequence(STDOUT_FILENO,
                             "\x1b[0m\x1b[" + std::to_string(below) + ";1H\x1b[?25h");
    }
    key_fd_ = open_key_input(opt_.replay.empty() && opt_.command.empty());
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
    dirty_ = true;
    draw(true);

    static char buf[READ_CHUNK];
    while (!eof_ && !quit_ && !output_closed_) {
        pollfd p[4] = {{in_fd_, POLLIN, 0},
                       {key_fd_, POLLIN, 0},
                       {reader_.error_fd(), POLLIN, 0},
                       {commands_fd_, POLLIN, 0}};
        int r = poll(p, 4, 250);
        if (r < 0) {
            if (errno == EINTR) continue;
            fprintf(stderr, "padview: poll: %s\n", strerror(errno));
            break;
        }
        if (p[1].revents) read_keys(0);
        if (p[2].revents) read_reader_errors();
        if (p[3].revents) read_commands();
        if (r == 0 || !(p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            draw(false);  // keeps the rate and the notices current while the input is quiet
            if (!tty_ && !told_no_data_ && opt_.replay.empty()) {
                std::string note = notice(now_us());
                if (note.rfind("No image", 0) == 0) {
                    told_no_data_ = true;  // once: plain output is for reading afterwards
                    fprintf(stderr, "padview: %s\n", note.c_str());
                }
            }
            continue;
        }
        ssize_t n = read(in_fd_, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            // The pty of a reader that has ended reads EIO: the end of its output.
            if (errno != EIO || opt_.command.empty())
                fprintf(stderr, "padview: read: %s\n", strerror(errno));
            n = 0;
        }
        if (n == 0) {
            parser_->finish();
            eof_ = true;
        } else {
            parser_->feed(buf, static_cast<size_t>(n));
        }
        dirty_ = true;
        while (!queue_.events.empty() && !quit_ && !output_closed_) {
            if (!show(queue_.events.front())) break;
            queue_.events.pop_front();
        }
        queue_.events.clear();
        if (queue_.other_new && !opt_.command.empty() && !editing_) {
            bottom_ = reader_.name() + " printed: " + queue_.other_line;
            dirty_ = true;
        }
        queue_.other_new = false;
        if (reopen_pending_) {
            reopen_pending_ = false;
            if (!reopen_replay()) break;
        }
        // A paused replay (stepping, seeking) keeps its last image on the screen until q; a
        // replay that plays on ends with the file.
        if (eof_ && !opt_.replay.empty() && tty_ && key_fd_ >= 0 && !quit_ && paused_) {
            while (!quit_ && !reopen_pending_ && !output_closed_ && paused_) {
                draw(false);
                read_keys(250);
            }
            if (reopen_pending_) {
                reopen_pending_ = false;
                if (!reopen_replay()) break;
            }
        }
        draw(false);
    }
    return finish();
}

// The metrics line of a summary picture: load, peak, mean, contact area, centre of pressure.
std::string App::map_summary(const std::array<double, CELLS> &values) const {
    double nc = viewer_.no_contact(), peak = 0, sum = 0, rows = 0, cols = 0;
    int contact = 0;
    for (int i = 0; i < CELLS; ++i) {
        if (!(values[i] > nc)) continue;
        ++contact;
        sum += values[i];
        rows += values[i] * (i / COLS), cols += values[i] * (i % COLS);
        peak = values[i] > peak ? values[i] : peak;
    }
    char buf[256];
    if (contact == 0) return "no contact";
    const char *unit = cal_ ? " kPa" : "";
    int n =
        snprintf(buf, sizeof buf, "peak %.1f%s  mean %.1f%s  ", peak, unit, sum / contact, unit);
    if (cal_)
        n += snprintf(buf + n, sizeof buf - n, "load %.0f N  contact %.0f cm\xc2\xb2",
                      cal_->newtons(sum), contact * cal_->cell_area_cm2());
    else
        n += snprintf(buf + n, sizeof buf - n, "total %.0f  contact %d cells", sum, contact);
    snprintf(buf + n, sizeof buf - n, "  centre of pressure row %.1f col %.1f", rows / sum,
             cols / sum);
    return buf;
}

bool App::write_pngs() {
    if (opt_.png_dir.empty()) return true;
    if (!viewer_.has_image()) {
        fprintf(stderr, "padview: no images, so no PNG written\n");
        return true;
    }
    const RunMaps &m = viewer_.maps();
    std::array<double, CELLS> mean = m.mean();
    struct Out {
        const char *name;
        std::string title;
        const std::array<double, CELLS> *values;
    } outs[] = {{"peak.png", "Peak pressure: each cell's highest value", &m.peak()},
                {"mean.png", "Mean pressure: each cell's mean", &mean},
                {"last.png", "Last image", &viewer_.last()}};
    // One scale for all pictures of the run: --range, or 0 to the run's highest value.
    double top = 0;
    for (double v : m.peak())
        top = v > top ? v : top;
    double lo, hi;
    viewer_.image_range(top, lo, hi);
    bool ok = true;
    for (const Out &o : outs) {
        Image img = draw_picture(*o.values, lo, hi, picture_style(),
                                 picture_text(o.title, map_summary(*o.values)));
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
    if (!opt_.command.empty()) {
        bool ended_itself = eof_ || reader_.poll_exit() >= 0;
        int st = reader_.stop("quit");
        while (reader_.error_fd() >= 0)
            read_reader_errors();
        for (const std::string &line : reader_errors_) {
            std::string safe;
            put_safe_text(safe, line, READER_LINE_MAX);
            fprintf(stderr, "%s\n", safe.c_str());
        }
        if (ended_itself && st >= 0 && !(WIFEXITED(st) && WEXITSTATUS(st) <= 1))
            fprintf(stderr, "padview: %s ended with %s %d\n", reader_.name().c_str(),
                    WIFEXITED(st) ? "status" : "signal",
                    WIFEXITED(st) ? WEXITSTATUS(st) : WTERMSIG(st));
    }
    if (record_) {
        if (!record_->ok() || fclose(record_file_) != 0) {
            fprintf(stderr, "padview: writing %s failed\n", opt_.record.c_str());
            status = 1;
        }
    }
    if (csv_file_ && (ferror(csv_file_) || fclose(csv_file_) != 0)) {
        fprintf(stderr, "padview: writing %s failed\n", opt_.metrics_csv.c_str());
        status = 1;
    }
    if (gif_file_) {
        double top = 0, lo, hi;
        for (double v : viewer_.maps().peak())
            top = v > top ? v : top;
        viewer_.image_range(top, lo, hi);
        std::string err = viewer_.gif_error();
        bool ok = err.empty() && gif_.close(lo, hi, picture_text("Pressure over the run", ""), err);
        if (fclose(gif_file_) != 0 && ok) ok = false, err = strerror(errno);
        if (!ok) {
            fprintf(stderr, "padview: %s: %s\n", opt_.gif.c_str(), err.c_str());
            status = 1;
        } else if (!viewer_.has_image()) {
            unlink(opt_.gif.c_str());
            fprintf(stderr, "padview: no images, so no GIF written\n");
        }
    }
    if (!write_pngs()) status = 1;
    const SkipCounts &sk = parser_->skipped();
    fprintf(stderr, "padview: %s shown", plural(viewer_.frames_shown(), "image", "images").c_str());
    if (opt_.view.tare > 0) fprintf(stderr, " (after %zu for the tare)", opt_.view.tare);
    if (sk.total() == 0) {
        fprintf(stderr, "; no lines skipped\n");
    } else {
        fprintf(stderr, "; %s skipped:", plural(sk.total(), "line", "lines").c_str());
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

}  // namespace padview
