// The mat's behaviour, without any system call: what it sends next and how it answers the
// reader's command lines. The shell around it owns the line (pty, pacing, speed) and asks for one
// unit of bytes at a time: a record (with the status record that may follow it), an ASCII group,
// a reply, or a piece of a capture.
//
// Commands (lines ending in LF, a CR before it ignored):
//   record mode:  "version" -> a status record with the version text (ASCII protocol: a text reply)
//                 "stop"    -> "stop OK\r\n", then stopped mode
//                 others    -> ignored
//   stopped mode: every line -> "<line> OK\r\n" ("version" -> "version <text> OK\r\n");
//                 "run" also resumes the record stream
// A command takes effect at once, but the unit being sent is always completed first.
//
// A record's check field ends at the first 0xFF of the next sync run, so a record would stay
// unfinished for a reader until the next one begins. Every record unit therefore ends with that
// first 0xFF, and a record that follows it directly begins with the other five.
#ifndef MATSIM_MAT_STREAM_H
#define MATSIM_MAT_STREAM_H

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "ascii_encoder.h"
#include "image_generator.h"
#include "line_reader.h"
#include "record_encoder.h"
#include "stream_damage.h"

namespace matsim {

enum class Protocol { BINARY, ASCII };
enum class Source { GENERATED, REPLAY, SEND_BYTES };

constexpr std::size_t MAX_COMMAND_LINE = 400;  // a longer line is taken in pieces of this size
constexpr std::size_t MAX_PENDING_REPLIES = 64;
constexpr std::size_t REPLAY_UNIT = 256;

struct MatConfig {
    Protocol protocol = Protocol::BINARY;
    char kind = 'A';
    double fps = 25.0;
    bool fast = false;          // images as fast as they can go, fps ignored
    unsigned status_every = 0;  // a status record after every N images; 0: never
    bool has_count = false;
    std::uint64_t count = 0;  // with has_count: images to send in all
    int separator_len = 1;
    std::uint64_t seed = 1;
    double mount_after = 0.0;   // seconds of unloaded mat before the rider mounts (at fps)
    Gait gait = Gait::NONE;     // the rider's gait (gait.h); NONE: the seated rider of old
    double stride_hz = 0.0;     // strides per second; 0: the gait's own
    std::vector<RideLeg> ride;  // several gaits one after the other (gait is then the first's)
    DamageConfig damage;
    AsciiFormat ascii;
    Source source = Source::GENERATED;
    std::vector<std::uint8_t> payload;  // REPLAY: the capture; SEND_BYTES: the pattern
    std::string version = "matsim 1.0";
};

struct AccountEntry {
    std::uint64_t index;  // 1 for the first image sent
    char kind;
    std::uint64_t hash;  // FNV-1a 64 of the values as sent, two bytes each, high byte first
    bool damaged;
    bool sync_damaged;  // damage in the sync run in front of this image
};

// FNV-1a 64 over the values, high byte first (what --account prints).
std::uint64_t image_hash(const Image &values);
// One line per image: "<index> <ok|damaged> <kind> <hash, 16 hex digits> <sync-ok|sync-damaged>".
void write_account(std::FILE *out, const std::vector<AccountEntry> &entries);

// The index of the first image with the rider's weight: mount_after seconds at the set rate.
std::uint64_t mount_images(const MatConfig &cfg);

class MatStream {
  public:
    // images: when not null, every image handed out is written there as one line in the A layout.
    explicit MatStream(MatConfig cfg, std::FILE *images = nullptr);

    // Bytes that the reader wrote to the line.
    void feed_commands(const std::uint8_t *data, std::size_t n);

    // Appends the next unit to out and returns true, or returns false when nothing is due at time
    // now (seconds on a monotonic clock).
    bool next_unit(double now, std::vector<std::uint8_t> &out);
    // The unit handed out last did not go out completely.
    void unit_interrupted();
    // Something else went over the line (garbage, a new reader): the next record brings its
    // whole sync run.
    void line_disturbed() { ff_sent_ = false; }

    // The mat would be sending its stream now (not stopped, not finished).
    bool streaming() const { return !stopped_ && !finished_; }
    bool stopped() const { return stopped_; }
    // --count reached, or the capture sent to its end.
    bool finished() const { return finished_; }
    bool replies_pending() const { return !replies_.empty(); }
    std::uint64_t images_sent() const { return images_; }
    const std::vector<AccountEntry> &account() const { return account_; }

  private:
    void command(std::string_view line);
    void reply(std::string text);
    void make_image(std::vector<std::uint8_t> &out);
    // Appends a record from the encoder (six 0xFF first) with the framing described above.
    DamageReport append_framed(std::vector<std::uint8_t> &out,
                               const std::vector<std::uint8_t> &rec);

    MatConfig cfg_;
    std::FILE *images_out_;
    ImageGenerator gen_;
    StreamDamager damager_;
    mat::LineReader<MAX_COMMAND_LINE> commands_{mat::Overlong::SPLIT, true};  // CR LF or LF
    std::deque<std::vector<std::uint8_t>> replies_;
    bool stopped_ = false;
    bool finished_ = false;
    bool resync_clock_ = true;  // schedule the next image from now (start, after a pause)
    double next_due_ = 0.0;
    std::uint64_t images_ = 0;
    std::size_t payload_pos_ = 0;
    long last_unit_image_ = -1;  // index into account_ of the image in the last unit
    std::vector<AccountEntry> account_;
    std::vector<std::uint8_t> scratch_;
    bool ff_sent_ = false;       // the last unit ended with the first 0xFF of a sync run
    bool tail_damaged_ = false;  // ... and that 0xFF was damaged
};

}  // namespace matsim

#endif
