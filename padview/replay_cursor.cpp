/*
 * Decides for each image read whether it is passed over, shown or held back, with seeks working
 * only by reading forward. Each image goes through arrive, then due until it answers something
 * other than LATER, then shown. Keys only change the target and flags that these calls consult, so
 * a backward jump becomes a request to read again from the top, followed by passing images over up
 * to the target.
 */
#include "replay_cursor.h"

#include <cmath>
#include <cstdio>

#include "texts.h"

namespace padview {

// 75.3 s is split into 1 minute and 15.3 seconds; 11520 s into 3 hours and 12 minutes.
std::string duration_text(double s) {
    char buf[64];
    if (s >= 3600)
        snprintf(buf, sizeof buf, TXT_HOURS, std::floor(s / 3600),
                 std::floor(std::fmod(s, 3600) / 60));
    else
        snprintf(buf, sizeof buf, TXT_MINUTES, static_cast<int>(s / 60), std::fmod(s, 60));
    return buf;
}

ReplayCursor::ReplayCursor(double speed, uint64_t images, uint64_t span_us, uint64_t start)
    : clock_(speed), images_(images), span_us_(span_us), seek_to_(start) {}

bool ReplayCursor::arrive(bool has_time, uint64_t time_us) {
    // The counter moves on for timed images too, so an untimed third image of a pass gets 2 *
    // 40000 = 80000 us.
    time_ = has_time ? time_us : untimed_ * PLAIN_FRAME_US;
    ++untimed_;
    ++read_;
    // Set once and kept by restart(), so positions count from the same origin in each pass.
    if (!have_first_) first_time_ = time_, have_first_ = true;
    if (seek_to_ > 0 && read_ < seek_to_) return false;
    if (seek_to_ > 0 && read_ == seek_to_) {
        seek_to_ = 0;
        seeking_ = false;
        // Restarting the clock makes the image reached due at once, rather than after the recorded
        // time jumped over.
        clock_.restart();
    }
    return true;
}

ReplayCursor::Due ReplayCursor::due(uint64_t now_us, uint64_t &wait_us) {
    wait_us = 0;
    if (restart_pending_) return Due::RESTART;
    if (seeking_) return Due::PASS;
    if (paused_) {
        if (step_) {
            // The step is used up here, so a paused replay lets one image through and then waits
            // again.
            step_ = false;
            return Due::NOW;
        }
        wait_us = FOREVER;
        return Due::LATER;
    }
    wait_us = clock_.wait_us(time_, now_us);
    return wait_us == 0 ? Due::NOW : Due::LATER;
}

void ReplayCursor::shown(uint64_t now_us) {
    clock_.shown(time_, now_us);
    shown_ = read_;
    shown_time_ = time_;
}

// The seek target stays set, so arrive() passes images over in the new pass until it is reached.
void ReplayCursor::restart() {
    restart_pending_ = false;
    read_ = 0;
    untimed_ = 0;
    clock_.restart();
}

void ReplayCursor::toggle_pause() {
    paused_ = !paused_;
    if (!paused_) clock_.restart();  // resume from where it stopped
}

void ReplayCursor::step() {
    paused_ = true;
    step_ = true;
}

void ReplayCursor::back() {
    paused_ = true;
    // Counting from a pending target lets repeated keys add up: during a seek to 30, this asks for
    // 29.
    uint64_t at = here();
    seek(at > 1 ? at - 1 : 1);
}

void ReplayCursor::ahead() {
    uint64_t ten = ten_seconds();
    // A sparse recording can round to 0 images per 10 s; moving by at least 1 keeps the key
    // working.
    seek(here() + (ten > 0 ? ten : 1));
}

void ReplayCursor::behind() {
    uint64_t at = here(), ten = ten_seconds();
    seek(at > ten ? at - ten : 1);
}

void ReplayCursor::seek(uint64_t image) {
    if (images_ == 0) return;
    if (image < 1) image = 1;
    if (image > images_) image = images_;
    if (image == shown_ && seek_to_ == 0) return;
    seek_to_ = image;
    seeking_ = true;
    // With 41 images read, a seek to 30 starts a new pass and passes over 1 to 29, while a seek to
    // 50 just reads on.
    if (image <= read_) restart_pending_ = true;  // behind what has been read: from the top
    if (paused_) step_ = true;                    // show the image reached, then stand
}

uint64_t ReplayCursor::ten_seconds() const {
    if (span_us_ == 0) return 250;
    // Intervals are counted, not images: 251 images over 10 s give 250.
    return static_cast<uint64_t>(std::llround(10e6 * (images_ - 1) / span_us_));
}

std::string ReplayCursor::position_text() const {
    if (shown_ == 0) return {};
    char buf[96];
    snprintf(buf, sizeof buf, TXT_POSITION, shown_, images_,
             duration_text(shown_time_us() / 1e6).c_str());
    return buf;
}

}  // namespace padview
