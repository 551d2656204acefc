/*
 * Produces the mat's outgoing bytes one unit at a time and reacts to the reader's command lines.
 * next_unit hands out queued replies first, then, unless stopped or finished, an image, a piece of
 * the capture or the fixed pattern. An image is generated, encoded, passed through the damager and
 * entered in the account with its hash. ff_sent_ and tail_damaged_ carry the shared first sync
 * byte from one record to the next, so whatever puts other bytes between records must clear
 * ff_sent_. A unit that was cut short has to be reported with unit_interrupted before the next one
 * is requested.
 */
#include "mat_stream.h"

#include <cinttypes>
#include <cmath>

namespace matsim {

// Hashes the clamped values, not the raw ones, and splits them by shifting, so a clamped 0x0102
// counts as 01, 02 on every machine.
std::uint64_t image_hash(const Image &values) {
    std::uint64_t h = 0xCBF29CE484222325ULL;
    for (std::uint16_t raw : values) {
        const std::uint16_t v = clamp_value(raw);
        for (std::uint8_t b : {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}) {
            h ^= b;
            h *= 0x100000001B3ULL;
        }
    }
    return h;
}

void write_account(std::FILE *out, const std::vector<AccountEntry> &entries) {
    for (const AccountEntry &e : entries) {
        std::fprintf(out, "%" PRIu64 " %s %c %016" PRIx64 " %s\n", e.index,
                     e.damaged ? "damaged" : "ok", e.kind, e.hash,
                     e.sync_damaged ? "sync-damaged" : "sync-ok");
    }
}

std::uint64_t mount_images(const MatConfig &cfg) {
    const double n = cfg.mount_after * cfg.fps;
    // 3 seconds at 25 fps give 75. Zero, negative and NaN products give 0, and the cap at 1e12
    // keeps llround within its range.
    return n > 0 ? static_cast<std::uint64_t>(std::llround(n < 1e12 ? n : 1e12)) : 0;
}

// gen_ and damager_ are built from cfg_, not from the moved-from parameter, so cfg_ must stay
// declared before them in the class.
MatStream::MatStream(MatConfig cfg, std::FILE *images)
    : cfg_(std::move(cfg)),
      images_out_(images),
      gen_(cfg_.seed, mount_images(cfg_), Ride{cfg_.gait, cfg_.stride_hz, cfg_.fps, cfg_.ride}),
      damager_(cfg_.damage) {
    if (cfg_.kind != 'B') cfg_.kind = 'A';
    if (cfg_.separator_len < 1) cfg_.separator_len = 1;
    // make_image checks the count only after an image is out, so a count of 0 has to finish the
    // stream here.
    if (cfg_.source == Source::GENERATED && cfg_.has_count && cfg_.count == 0) finished_ = true;
    if (cfg_.source == Source::REPLAY && cfg_.payload.empty()) finished_ = true;
}

void MatStream::feed_commands(const std::uint8_t *data, std::size_t n) {
    commands_.feed(reinterpret_cast<const char *>(data), n,
                   [this](std::string_view line, bool) { command(line); });
}

void MatStream::reply(std::string text) {
    if (replies_.size() >= MAX_PENDING_REPLIES) return;  // a reader that never listens
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() + 2);
    for (char c : text) {
        // 0xFF would look like the start of a record frame.
        bytes.push_back(static_cast<unsigned char>(c) == 0xFF ? '?' : static_cast<std::uint8_t>(c));
    }
    bytes.push_back('\r');
    bytes.push_back('\n');
    replies_.push_back(std::move(bytes));
}

void MatStream::command(std::string_view line) {
    if (!stopped_) {
        if (line == "version") {
            if (cfg_.protocol == Protocol::BINARY) {
                // framed when it is handed out (see next_unit); bounded like every reply
                if (replies_.size() < MAX_PENDING_REPLIES)
                    replies_.push_back(encode_status(cfg_.version, cfg_.separator_len));
            } else {
                reply("version " + cfg_.version + " OK");
            }
        } else if (line == "stop") {
            stopped_ = true;
            reply("stop OK");
        }
        return;
    }
    if (line == "version") {
        reply("version " + cfg_.version + " OK");
    } else if (line.empty()) {
        reply("OK");
    } else {
        // The answer is queued before the stream resumes, and next_unit empties the queue first,
        // so "run OK" precedes the next image.
        reply(std::string(line) + " OK");
        if (line == "run") {
            stopped_ = false;
            resync_clock_ = true;
        }
    }
}

DamageReport MatStream::append_framed(std::vector<std::uint8_t> &out,
                                      const std::vector<std::uint8_t> &rec) {
    // If the last unit already ended with this record's first 0xFF, that byte is left out: five of
    // the six sync bytes remain, and the head length shrinks with them.
    const std::size_t skip = ff_sent_ ? 1 : 0;
    DamageReport rep = damager_.apply(rec.data() + skip, rec.size() - skip, SYNC_LEN - skip, out);
    // The 0xFF sent with the previous unit was damaged, and it belongs to this record's sync run
    // too.
    if (ff_sent_ && tail_damaged_) rep.any = rep.in_head = true;
    static constexpr std::uint8_t FF = 0xFF;
    const DamageReport tail = damager_.apply(&FF, 1, 1, out);
    // The 0xFF ends this record's check field: damage to it spoils this record too.
    if (tail.any) rep.any = true;
    ff_sent_ = true;
    tail_damaged_ = tail.any;
    return rep;
}

void MatStream::make_image(std::vector<std::uint8_t> &out) {
    const std::uint64_t index = ++images_;
    const Image img = gen_.frame(index - 1);
    scratch_.clear();
    DamageReport rep;
    if (cfg_.protocol == Protocol::BINARY) {
        append_image(scratch_, cfg_.kind, img, cfg_.separator_len);
        rep = append_framed(out, scratch_);
    } else {
        std::string text;
        append_ascii_group(text, img, cfg_.ascii);
        scratch_.assign(text.begin(), text.end());
        rep = damager_.apply(scratch_.data(), scratch_.size(), 0, out);
    }
    account_.push_back({index, cfg_.kind, image_hash(img), rep.any, rep.in_head});
    last_unit_image_ = static_cast<long>(account_.size() - 1);
    if (images_out_) {
        const std::string line = image_line(img);
        std::fwrite(line.data(), 1, line.size(), images_out_);
        std::fputc('\n', images_out_);
    }
    if (cfg_.protocol == Protocol::BINARY && cfg_.status_every && index % cfg_.status_every == 0) {
        scratch_.clear();
        append_status(scratch_, "Bild " + std::to_string(index) + " OK", cfg_.separator_len);
        append_framed(out, scratch_);
    }
    if (cfg_.has_count && index >= cfg_.count) finished_ = true;
}

bool MatStream::next_unit(double now, std::vector<std::uint8_t> &out) {
    last_unit_image_ = -1;
    if (!replies_.empty()) {
        const std::vector<std::uint8_t> &r = replies_.front();
        // reply() never stores a 0xFF, so a leading one marks a status record, which needs the
        // sync framing.
        if (r.size() > SYNC_LEN && r[0] == 0xFF) {
            append_framed(out, r);  // a status record
        } else {
            out.insert(out.end(), r.begin(), r.end());
            ff_sent_ = false;
        }
        replies_.pop_front();
        return true;
    }
    if (!streaming()) return false;
    switch (cfg_.source) {
        case Source::GENERATED: {
            const double period = 1.0 / cfg_.fps;
            if (resync_clock_) {
                next_due_ = now;
                resync_clock_ = false;
            }
            if (!cfg_.fast) {
                if (now < next_due_) return false;
                // Far behind (the line was slower than the frame rate): no burst to catch up.
                if (now - next_due_ > period) next_due_ = now;
                // Adding to the old due time keeps the rhythm: at 25 fps an image due at 1.00 and
                // sent at 1.01 is followed by one due at 1.04, not 1.05. One sent at 1.10 is over
                // a period late and restarts the count, with the next due at 1.14.
                next_due_ += period;
            }
            make_image(out);
            return true;
        }
        case Source::REPLAY: {
            ff_sent_ = false;
            // A capture of 600 bytes goes out as 256, 256 and 88. Reaching the end sets finished_,
            // which keeps later calls away from this subtraction.
            const std::size_t n = std::min(REPLAY_UNIT, cfg_.payload.size() - payload_pos_);
            damager_.apply(cfg_.payload.data() + payload_pos_, n, 0, out);
            payload_pos_ += n;
            if (payload_pos_ >= cfg_.payload.size()) finished_ = true;
            return true;
        }
        case Source::SEND_BYTES:
            ff_sent_ = false;
            if (cfg_.payload.empty()) return false;
            damager_.apply(cfg_.payload.data(), cfg_.payload.size(), 0, out);
            return true;
    }
    return false;
}

void MatStream::unit_interrupted() {
    ff_sent_ = false;
    if (last_unit_image_ >= 0) account_[static_cast<std::size_t>(last_unit_image_)].damaged = true;
}

}  // namespace matsim
