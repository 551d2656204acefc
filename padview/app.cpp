#include "app.h"

#include <errno.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "clock.h"
#include "log.h"
#include "terminal.h"
#include "texts.h"

namespace padview {

namespace {

constexpr uint64_t NO_DATA_US = 3000000;  // no image for this long: say so

uint64_t now_us() {
    return static_cast<uint64_t>(mat::now_us());
}

}  // namespace

App::App(const Options &o, const Calibration *cal, const Font *font)
    : opt_(o), viewer_(o.view), outputs_(opt_, cal, font), screen_(o.view.orient) {
    time_t t = time(nullptr);
    tm local;
    char buf[64] = "";
    if (localtime_r(&t, &local)) strftime(buf, sizeof buf, "%Y-%m-%d %H:%M %Z", &local);
    start_text_ = buf;
}

RunSource App::run_source() const {
    RunSource r{start_text_, TXT_SOURCE_LIVE};
    if (cursor_) {
        r.source = format_text(TXT_SOURCE_REPLAY, opt_.replay.c_str());
        const std::string &start = input_.queue().recorded_start;
        if (!start.empty()) {
            std::string safe;
            put_safe_text(safe, start, 64);
            r.when = format_text(TXT_RECORDED, safe.c_str());
        }
    } else if (reader_.started()) {
        r.source = format_text(TXT_SOURCE_LIVE_FROM, reader_.name().c_str());
    }
    return r;
}

bool App::open_input() {
    if (!opt_.command.empty()) {
        if (!reader_.start(opt_.command, opt_.commands)) return false;
        input_.use_fd(reader_.output_fd());
        return true;
    }
    if (opt_.replay.empty()) {
        input_.use_fd(STDIN_FILENO);
        return true;
    }
    ReplayFileCount count;
    if (!input_.open_replay(opt_.replay, count)) return false;
    if (opt_.start > count.images) {
        log_line(TXT_START_BEYOND_END, opt_.start, opt_.replay.c_str(),
                 plural(count.images, TXT_IMAGE, TXT_IMAGES).c_str());
        return false;
    }
    cursor_ = std::make_unique<ReplayCursor>(opt_.speed, count.images, count.span_us, opt_.start);
    // A file recorded with a calibration shows its values in kPa by itself; --calibration, when
    // given, wins.
    if (!opt_.view.cal && count.info.cal()) {
        file_cal_ = count.info.calibration;
        opt_.view.cal = &file_cal_;
        opt_.view.contact = count.info.contact_threshold;
        outputs_.set_calibration(&file_cal_);
    }
    // The file's values have its baseline taken off; the viewer takes it into account.
    opt_.view.baseline = count.info.baseline;
    viewer_ = Viewer(opt_.view);
    return true;
}

bool App::restart_replay() {
    if (!input_.rewind()) return false;
    cursor_->restart();
    return true;
}

std::string App::notice(uint64_t now, bool &no_image) const {
    no_image = false;
    if (cursor_) {
        uint64_t gap = cursor_->last_gap_us();
        return gap > 0 ? format_text(TXT_GAP, duration_text(gap / 1e6).c_str()) : std::string();
    }
    uint64_t since = now - (viewer_.frames_in() > 0 ? last_image_us_ : start_us_);
    if (input_.ended()) return TXT_INPUT_ENDED;
    if (since < NO_DATA_US) return viewer_.frames_in() > 0 ? std::string() : TXT_WAITING;
    no_image = true;
    return format_text(TXT_NO_IMAGE_FOR, since / 1000000);
}

// The current picture (tty), when something changed and the last one is old enough.
void App::draw(bool force) {
    if (!tty_ || screen_.closed()) return;
    if (input_.queue().events.empty()) viewer_.set_skipped(input_.skipped().total());
    viewer_.set_paused(cursor_ ? cursor_->paused() : live_paused_);
    Screen::Texts t;
    bool no_image;
    t.notice = notice(now_us(), no_image);
    t.bottom = editing_ ? ":" + command_.text() : bottom_;
    if (no_image && !editing_) t.bottom = TXT_LINE_HELD;
    if (cursor_) t.position = cursor_->position_text();
    // A paused live picture stands still while the images go on into the record and the maps.
    screen_.draw(viewer_, t, force, live_paused_ && !cursor_ && !editing_);
}

// In a replay: waits until the image that arrived is due, handling keys meanwhile. False to stop
// (quit, or a seek that reads the file again).
bool App::wait_for_replay() {
    for (;;) {
        if (quit_) return false;
        if (key_fd_ < 0) cursor_->play_on();  // the keyboard went away: nothing could resume
        uint64_t wait;
        switch (cursor_->due(now_us(), wait)) {
            case ReplayCursor::Due::RESTART:
                return false;
            case ReplayCursor::Due::PASS:
                return true;
            case ReplayCursor::Due::NOW:
                read_keys(0);
                return !quit_ && !cursor_->restart_pending();
            case ReplayCursor::Due::LATER:
                break;
        }
        draw(false);  // a redraw asked for by a signal comes now, not with the next image
        if (wait == ReplayCursor::FOREVER) {
            read_keys(-1);
        } else {
            uint64_t ms = (wait + 999) / 1000;
            read_keys(static_cast<int>(ms > 250 ? 250 : ms));
        }
    }
}

bool App::show(const Event &e) {
    viewer_.set_skipped(e.skipped);
    if (!e.is_frame) {
        viewer_.add_status(e.status);
        outputs_.status(e.status);
        screen_.changed();
        return true;
    }
    uint64_t time_us;
    if (cursor_) {
        if (!cursor_->arrive(e.frame.has_time, e.frame.time_us)) return true;  // to a seek
        if (!wait_for_replay()) return false;
        if (cursor_->seeking()) return true;
        cursor_->shown(now_us());
        time_us = cursor_->recorded_us();
    } else {
        time_us = now_us() - start_us_;
    }
    uint64_t now = now_us();
    last_image_us_ = now;
    bool shown = viewer_.add_frame(e.frame, now);
    if (viewer_.tare_completed()) outputs_.tare_taken(viewer_.baseline());
    if (shown) {
        outputs_.image_shown(viewer_, time_us, e.frame.layout);
        if (!tty_) {
            std::string line = "frame " + std::to_string(viewer_.frames_shown()) + "  ";
            viewer_.render_text(line, now);
            if (!screen_.write_plain(line)) return false;
        }
    }
    screen_.changed();
    draw(cursor_ && opt_.speed != 0);
    return !screen_.closed() && !quit_;
}

void App::take_events() {
    EventQueue &q = input_.queue();
    while (!q.events.empty() && !quit_ && !screen_.closed()) {
        if (!show(q.events.front())) break;
        q.events.pop_front();
    }
    q.events.clear();
    if (q.other_new && reader_.started() && !editing_) {
        reader_.printed(q.other_line);
        bottom_ = reader_.note();
        screen_.changed();
    }
    q.other_new = false;
}

// Everything before the first image: the terminal, the files, the signals, the keys.
bool App::start() {
    std::string err;
    if (!install_signal_handlers(err)) {
        log_line(TXT_START_FAILED, err.c_str());
        return false;
    }
    if (tty_) screen_.prepare();
    key_fd_ = open_key_input(!cursor_ && !reader_.started());
    if (key_fd_ >= 0 && !enter_raw_mode(key_fd_, err)) {
        log_line(TXT_KEYS_OFF, err.c_str());
        key_fd_ = -1;
    }
    if (tty_) screen_.begin();
    return true;
}

int App::run() {
    if (!open_input()) return 1;
    tty_ = !opt_.no_tty;
    if (tty_ && !isatty(STDOUT_FILENO)) {
        log_line(TXT_NOT_A_TERMINAL);
        reader_.abandon();
        return 2;
    }
    if (!outputs_.open(viewer_)) {
        reader_.abandon();
        return 1;
    }
    if (!start()) return 1;
    start_us_ = now_us();
    draw(true);

    while (!input_.ended() && !quit_ && !screen_.closed()) {
        pollfd p[4] = {{input_.fd(), POLLIN, 0},
                       {key_fd_, POLLIN, 0},
                       {reader_.error_fd(), POLLIN, 0},
                       {reader_.commands_fd(), POLLIN, 0}};
        int r = poll(p, 4, 250);
        if (r < 0) {
            if (errno == EINTR) continue;
            log_line(TXT_POLL_FAILED, strerror(errno));
            break;
        }
        if (p[1].revents) read_keys(0);
        bool note = (p[2].revents && reader_.read_errors());
        if (p[3].revents && reader_.read_commands()) note = true;
        if (note) {
            bottom_ = reader_.note();
            screen_.changed();
        }
        if (r == 0 || !(p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            draw(false);  // keeps the rate and the notices current while the input is quiet
            bool no_image;
            std::string text = notice(now_us(), no_image);
            if (!tty_ && !told_no_data_ && !cursor_ && no_image) {
                told_no_data_ = true;  // once: plain output is for reading afterwards
                log_line(TXT_NOTICE, text.c_str());
            }
            continue;
        }
        if (!input_.read(reader_.started())) continue;
        screen_.changed();
        take_events();
        if (cursor_ && cursor_->restart_pending() && !restart_replay()) break;
        // A paused replay (stepping, seeking) keeps its last image on the screen until q; a
        // replay that plays on ends with the file.
        if (input_.ended() && cursor_ && tty_ && key_fd_ >= 0 && !quit_ && cursor_->paused()) {
            while (!quit_ && !cursor_->restart_pending() && !screen_.closed() &&
                   cursor_->paused() && key_fd_ >= 0) {
                draw(false);
                read_keys(250);
            }
            if (cursor_->restart_pending() && !restart_replay()) break;
        }
        draw(false);
    }
    return finish();
}

int App::finish() {
    // Whatever a stop left in the parser still counts; the last picture is drawn once more.
    input_.queue().events.clear();
    draw(true);
    restore_terminal();
    int status = 0;
    if (reader_.started() && !reader_.finish(input_.ended(), viewer_.frames_in() > 0)) status = 1;
    if (!outputs_.finish(viewer_, run_source())) status = 1;
    const SkipCounts &sk = input_.skipped();
    std::string count =
        format_text(TXT_SHOWN, plural(viewer_.frames_shown(), TXT_IMAGE, TXT_IMAGES).c_str());
    if (opt_.view.tare > 0) count += format_text(TXT_SHOWN_TARE, opt_.view.tare);
    if (sk.total() == 0) {
        count += TXT_NONE_SKIPPED;
    } else {
        count += format_text(TXT_SKIPPED, plural(sk.total(), TXT_LINE, TXT_LINES).c_str());
        const char *sep = " ";
        for (int r = 0; r < SKIP_REASONS; ++r) {
            if (sk.by_reason[r] == 0) continue;
            count += format_text(TXT_SKIP_REASON, sep, sk.by_reason[r],
                                 skip_reason_text(static_cast<SkipReason>(r)));
            sep = ", ";
        }
    }
    log_line(TXT_RUN_COUNT, count.c_str());
    return status;
}

}  // namespace padview
