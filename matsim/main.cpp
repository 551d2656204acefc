// matsim's shell: the main loop over the line (line.h), pacing on a monotonic clock (pacing.h),
// the reader's line speed, signals and files. Everything the mat decides comes from MatStream.
//
// On its own pseudo-terminal, while no process has the slave open, matsim sends nothing (a serial
// port that nobody has open receives nothing either) and drops what the departed reader left
// unread, so the next reader starts with fresh bytes, as on a real line. On a port (--device) it
// sends whether anyone listens, as a mat does, and ends when the port hangs up.
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "clock.h"
#include "files.h"
#include "line.h"
#include "line_garbler.h"
#include "line_speed.h"
#include "mat_stream.h"
#include "options.h"
#include "pacing.h"

namespace {

volatile sig_atomic_t g_stop = 0;

void on_signal(int) {
    g_stop = 1;
}

constexpr std::size_t MAX_WRITE = 4096;         // bytes per write to the line
constexpr std::size_t GARBAGE_UNIT = 64;        // garbage made at a time
constexpr double SPEED_CHECK_INTERVAL = 0.005;  // seconds between looks at the reader's speed

// Seconds on the monotonic clock, the time scale of MatStream and the pacing credit.
double now_s() {
    return static_cast<double>(mat::now_us()) * 1e-6;
}

void sleep_s(double s) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(s);
    ts.tv_nsec = static_cast<long>((s - static_cast<double>(ts.tv_sec)) * 1e9);
    nanosleep(&ts, nullptr);  // a signal cuts it short, which is what we want
}

void die(const char *what) {
    std::fprintf(stderr, "matsim: %s: errno=%d (%s)\n", what, errno, std::strerror(errno));
    std::exit(1);
}

// Bytes on their way out: the rest of the unit in hand.
struct Outgoing {
    std::vector<std::uint8_t> bytes;
    std::size_t pos = 0;
    bool garbage = false;
    bool empty() const { return pos >= bytes.size(); }
    std::size_t left() const { return bytes.size() - pos; }
    void clear() {
        bytes.clear();
        pos = 0;
        garbage = false;
    }
};

}  // namespace

int main(int argc, char **argv) {
    matsim::Options opt;
    std::string error;
    if (!matsim::parse_options(argc, argv, opt, error)) {
        std::fprintf(stderr, "matsim: %s\n(matsim --help lists the options)\n", error.c_str());
        return 2;
    }
    if (opt.help) {
        std::fputs(matsim::help_text(), stdout);
        return 0;
    }
    if (opt.version) {
        std::printf("matsim %s\n", MATSIM_VERSION);
        return 0;
    }
    if (!opt.write_calibration.empty()) return matsim::write_calibration(opt.write_calibration);
    const mat::LineSpeed *speed = mat::mat_speed_by_baud(static_cast<unsigned long>(opt.baud));
    if (!speed) {
        std::fprintf(stderr, "matsim: %d baud is not a mat's line speed\n", opt.baud);
        return 2;
    }
    const speed_t own_speed = speed->constant;
    if (!opt.replay.empty() && !matsim::read_capture(opt.replay, opt.mat.payload)) {
        std::fprintf(stderr, "matsim: cannot read %s: errno=%d (%s)\n", opt.replay.c_str(), errno,
                     std::strerror(errno));
        return 2;
    }

    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        if (sigaction(sig, &sa, nullptr) != 0) die("sigaction");
    }
    std::signal(SIGPIPE, SIG_IGN);

    std::FILE *images = opt.images.empty() ? nullptr : matsim::open_or_die(opt.images, "w");
    std::FILE *record = opt.record.empty() ? nullptr : matsim::open_or_die(opt.record, "wb");
    std::FILE *cmdlog =
        opt.commands_log.empty() ? nullptr : matsim::open_or_die(opt.commands_log, "ab");

    std::unique_ptr<matsim::Line> line =
        opt.device.empty() ? matsim::Line::open_pty(own_speed, error)
                           : matsim::Line::open_device(opt.device, own_speed, error);
    if (!line) {
        std::fprintf(stderr, "matsim: %s\n", error.c_str());
        return 1;
    }
    const std::string &line_path = line->path();
    if (!opt.link.empty()) matsim::make_link(opt.link, line_path);
    // The name as a reader gives it: relative to /dev for a pty ("pts/3").
    const char *line_name =
        line_path.rfind("/dev/", 0) == 0 ? line_path.c_str() + 5 : line_path.c_str();
    std::printf("%s\n", line_name);
    std::fflush(stdout);

    if (!opt.mat.ride.empty()) {
        // Each leg's known truth: its time span from the first image, its gait and stride.
        const matsim::ImageGenerator ride(opt.mat.seed, 0,
                                          {opt.mat.gait, 0.0, opt.mat.fps, opt.mat.ride});
        for (const matsim::ImageGenerator::LegTruth &l : ride.legs()) {
            char span[64], stride[64] = "no strides";
            if (l.to_s >= 0) {
                std::snprintf(span, sizeof span, "%.1f s to %.1f s", l.from_s, l.to_s);
            } else {
                std::snprintf(span, sizeof span, "%.1f s on", l.from_s);
            }
            if (l.stride_s > 0) std::snprintf(stride, sizeof stride, "stride %.3f s", l.stride_s);
            std::fprintf(stderr,
                         "matsim: ride leg %s, %s: %s, rider %.0f kg, saddle %.0f kg, %.1f N on "
                         "the mat on average\n",
                         span, matsim::gait_name(l.gait), stride, matsim::RIDER_KG,
                         matsim::SADDLE_KG, ride.weight_n());
        }
    } else if (opt.mat.gait != matsim::Gait::NONE) {
        // The ride's known truth, for whoever checks what a reader makes of it.
        const matsim::ImageGenerator ride(opt.mat.seed, 0,
                                          {opt.mat.gait, opt.mat.stride_hz, opt.mat.fps});
        char stride[64] = "no strides";
        if (ride.stride_s() > 0)
            std::snprintf(stride, sizeof stride, "stride %.3f s", ride.stride_s());
        std::fprintf(stderr,
                     "matsim: ride %s: %s, rider %.0f kg, saddle %.0f kg, %.1f N on the mat on "
                     "average\n",
                     matsim::gait_name(opt.mat.gait), stride, matsim::RIDER_KG, matsim::SADDLE_KG,
                     ride.weight_n());
    }
    matsim::MatStream mat(opt.mat, images);
    matsim::LineGarbler garbler(opt.mat.seed);
    matsim::PacingCredit credit(opt.baud / 10.0);  // bytes per second
    const bool watch_reader_speed = !opt.ignore_reader_speed && !line->is_device();
    const std::int64_t start_us = mat::now_us();
    auto after = [start_us](double s) {
        // Negative: never; beyond 30 years as good as never (and no overflow).
        return s < 0.0 || s > 1e9
                   ? mat::Deadline::never()
                   : mat::Deadline::at_us(start_us + static_cast<std::int64_t>(s * 1e6));
    };
    const mat::Deadline unplug_at = after(opt.unplug_after);
    const mat::Deadline silent_at = after(opt.silent_after);
    const mat::Deadline speaks_at = after(opt.silent_for);

    Outgoing out;
    double last_speed_check = -1.0;
    bool listener = false, garbled = false, done_written = false;
    bool waiting = opt.silent_for > 0.0;  // the first --silent-for seconds
    bool silent = opt.silent || waiting;
    std::uint8_t buf[4096];
    int status = 0;

    while (!g_stop) {
        const double now = now_s();
        if (unplug_at.expired()) break;
        if (waiting && speaks_at.expired()) {
            waiting = false;
            silent = opt.silent;
        }
        if (!silent && silent_at.expired()) {
            silent = true;
            if (!out.empty() && !out.garbage) mat.unit_interrupted();
            out.clear();
        }
        if (watch_reader_speed && now - last_speed_check >= SPEED_CHECK_INTERVAL) {
            speed_t sp;
            if (line->reader_speed(sp)) garbled = sp != own_speed;
            last_speed_check = now;
        }

        // Switch between stream and garbage at once when the speed changes.
        if (!out.empty() && out.garbage != garbled) {
            if (!out.garbage) mat.unit_interrupted();
            out.clear();
        }
        if (out.empty() && !silent && listener) {
            out.clear();
            if (garbled) {
                if (mat.streaming()) {
                    mat.line_disturbed();
                    out.bytes.resize(GARBAGE_UNIT);
                    garbler.fill(out.bytes.data(), out.bytes.size());
                    out.garbage = true;
                }
            } else {
                mat.next_unit(now, out.bytes);
            }
        }

        credit.advance(now);
        const bool unpaced = opt.mat.fast && !out.garbage;
        const bool want_write = listener && !out.empty() && (unpaced || credit.allowance() > 0);

        pollfd pfd{line->fd(), static_cast<short>(POLLIN | (want_write ? POLLOUT : 0)), 0};
        int timeout_ms = 10;
        if (!out.empty() && !unpaced) timeout_ms = 2;
        if (want_write) timeout_ms = 50;
        if (!listener) timeout_ms = 0;  // POLLHUP would wake poll at once anyway
        const int pr = poll(&pfd, 1, timeout_ms);
        if (pr < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "matsim: poll: errno=%d (%s)\n", errno, std::strerror(errno));
            status = 1;
            break;
        }
        bool gone = line->peer(pfd.revents) == matsim::Line::Peer::GONE;
        if (pfd.revents & POLLIN) {
            for (;;) {
                const ssize_t n = read(line->fd(), buf, sizeof buf);
                if (n > 0) {
                    if (cmdlog) {
                        std::fwrite(buf, 1, static_cast<std::size_t>(n), cmdlog);
                        std::fflush(cmdlog);
                    }
                    mat.feed_commands(buf, static_cast<std::size_t>(n));
                    continue;
                }
                if (n < 0 && errno == EINTR) continue;
                // A port that reads 0 has hung up. EAGAIN: all read; EIO on a pty: nobody on the
                // slave (seen as POLLHUP).
                if (line->is_device() && (n == 0 || errno == EIO)) gone = true;
                break;
            }
        }
        if (gone) {
            std::fprintf(stderr, "matsim: %s hung up\n", line_path.c_str());
            break;
        }
        if (line->peer(pfd.revents) == matsim::Line::Peer::ABSENT) {
            if (listener) {
                // The reader left: what it did not read is gone, as on a serial line.
                line->drop_unread_input();
                if (!out.empty() && out.pos > 0) {
                    if (!out.garbage) mat.unit_interrupted();
                    out.clear();
                }
                if (opt.verbose) std::fprintf(stderr, "matsim: reader left %s\n", line_name);
            }
            listener = false;
            mat.line_disturbed();
            sleep_s(0.005);
            continue;
        }
        if (!listener) {
            listener = true;
            credit.restart(now_s());
            if (opt.verbose) std::fprintf(stderr, "matsim: reader on %s\n", line_name);
            continue;
        }
        if (want_write && (pfd.revents & POLLOUT)) {
            std::size_t n = std::min(out.left(), MAX_WRITE);
            if (!unpaced) n = std::min(n, credit.allowance());
            const ssize_t w = write(line->fd(), out.bytes.data() + out.pos, n);
            if (w > 0) {
                if (record)
                    std::fwrite(out.bytes.data() + out.pos, 1, static_cast<size_t>(w), record);
                out.pos += static_cast<std::size_t>(w);
                if (!unpaced) credit.spend(static_cast<std::size_t>(w));
                if (out.empty()) {
                    const bool was_stream = !out.garbage;
                    out.clear();
                    if (was_stream) {
                        if (images) std::fflush(images);
                        if (record) std::fflush(record);
                    }
                }
            } else if (w < 0 && errno == EIO && line->is_device()) {
                std::fprintf(stderr, "matsim: %s hung up\n", line_path.c_str());
                break;
            } else if (w < 0 && errno != EAGAIN && errno != EINTR && errno != EIO) {
                std::fprintf(stderr, "matsim: write: errno=%d (%s)\n", errno, std::strerror(errno));
                status = 1;
                break;
            }
        }
        if (!done_written && mat.finished() && out.empty() && !mat.replies_pending()) {
            matsim::write_account_file(opt.account, mat);
            std::printf("done\n");
            std::fflush(stdout);
            done_written = true;
        }
    }

    if (!out.empty() && !out.garbage && out.pos > 0) mat.unit_interrupted();
    if (!opt.link.empty() && unlink(opt.link.c_str()) != 0 && errno != ENOENT) {
        std::fprintf(stderr, "matsim: cannot remove link %s: %s\n", opt.link.c_str(),
                     std::strerror(errno));
    }
    line.reset();  // hang-up for whoever has the slave open
    matsim::write_account_file(opt.account, mat);
    const std::pair<std::FILE *, const std::string *> files[] = {
        {images, &opt.images}, {record, &opt.record}, {cmdlog, &opt.commands_log}};
    for (auto [f, path] : files) {
        if (!f) continue;
        const bool failed = std::ferror(f) != 0;
        if (std::fclose(f) != 0 || failed) {
            std::fprintf(stderr, "matsim: cannot write %s: errno=%d (%s)\n", path->c_str(), errno,
                         std::strerror(errno));
            status = 1;
        }
    }
    return status;
}
