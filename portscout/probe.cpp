#include "probe.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include "clock.h"
#include "line_speed.h"
#include "mat_types.h"
#include "recognisers.h"
#include "speed_names.h"
#include "texts.h"
#include "vurk.h"

namespace {

// The candidates, slowest first; tried from the last down.
constexpr auto speeds = mat::mat_speeds();
constexpr int n_speeds = static_cast<int>(speeds.size());

enum class Recognition { MATCH, NO_MATCH, ERROR };

// One probe's state: the device, its descriptor and the settings written for each speed.
struct Probe {
    ProbeSys &sys;
    FILE *out;
    const char *name;
    int fd;
    termios ts;
};

// EAGAIN in a recogniser: the diagnostic, and a pause unless it was the sixth.
// Returns false when the recogniser has to end.
bool on_eagain(Probe &p, int &s) {
    vurk_dbg_msg(DBG_EAGAIN, p.name, strerror(EAGAIN));
    if (++s == MAX_EAGAIN) return false;
    p.sys.sleep(1);
    return true;
}

// Reads that return no byte and no error, in one recogniser at one speed: each is followed by a
// wait for input, and their number in a row and their waiting time are bounded.
class EmptyReads {
  public:
    // After such a read: waits for input. False when the recogniser has to end.
    bool wait(Probe &p) {
        if (++in_a_row_ == MAX_EMPTY_READS || waited_us_ >= EMPTY_READ_WAIT_BUDGET_MS * 1000)
            return false;
        pollfd pfd{p.fd, POLLIN, 0};
        const std::int64_t before = p.sys.now_us();
        // Only a wait: the next read tells what the device is up to.
        (void)p.sys.poll(&pfd, 1, EMPTY_READ_WAIT_MS);
        waited_us_ += p.sys.now_us() - before;
        return true;
    }
    void byte_arrived() { in_a_row_ = 0; }

  private:
    int in_a_row_ = 0;
    std::int64_t waited_us_ = 0;
};

Recognition binary_recogniser(Probe &p, MATTENTYP &type) {
    vurk_dbg_msg(DBG_TRY_BINARY, static_cast<int>(BIN_PATTERN_LEN));
    BinPatternMatcher matcher;
    EmptyReads empty;
    int n_chars = 0, s = 0;
    while (n_chars <= MAX_BIN_CHARS) {
        unsigned char c;
        ssize_t r = p.sys.read(p.fd, &c, 1);
        if (r == 1) {
            ++n_chars;
            empty.byte_arrived();
            if (matcher.feed(c)) {
                type = matcher.mat_type();
                return Recognition::MATCH;
            }
        } else if (r < 0) {
            const int e = errno;
            if (e != EAGAIN) {
                fprintf(p.out, TXT_E_READ_RECOGNISER, p.name, e, strerror(e));
                return Recognition::ERROR;
            }
            if (!on_eagain(p, s)) return Recognition::NO_MATCH;
        } else if (!empty.wait(p)) {
            return Recognition::NO_MATCH;
        }
    }
    return Recognition::NO_MATCH;
}

Recognition ascii_recogniser(Probe &p) {
    vurk_dbg_msg(DBG_TRY_ASCII);
    AsciiRun run;
    EmptyReads empty;
    int s = 0;
    for (int j = 0; j < MAX_ASCII_ATTEMPTS && !run.done(); ++j) {
        unsigned char c;
        ssize_t r = p.sys.read(p.fd, &c, 1);
        if (r == 1) {
            run.feed(c);
            empty.byte_arrived();
        } else if (r < 0) {
            const int e = errno;
            if (e != EAGAIN) {
                fprintf(p.out, TXT_E_READ_RECOGNISER, p.name, e, strerror(e));
                return Recognition::ERROR;
            }
            if (!on_eagain(p, s)) break;
        } else if (!empty.wait(p)) {
            break;
        }
    }
    vurk_dbg_msg(DBG_RUN, run.n());
    return run.done() ? Recognition::MATCH : Recognition::NO_MATCH;
}

// Blocking one-byte reads of the mat-type step, each preceded by a wait for input that ends
// at the step's deadline, so that a mat that never completes its identification cannot hold
// the probe.
class TypeStepReader {
  public:
    enum class Status { GOT, EMPTY, FAILED, LIMIT };

    explicit TypeStepReader(Probe &p)
        : p_(p), deadline_(mat::Deadline::at_us(p.sys.now_us() + TYPE_STEP_SECONDS * 1000000LL)) {}

    Status next(unsigned char &c) {
        if (reads_ >= TYPE_STEP_MAX_READS) return limit();
        for (;;) {
            const int left = deadline_.remaining_ms_at(p_.sys.now_us());
            if (left == 0) return limit();
            pollfd pfd{p_.fd, POLLIN, 0};
            int r = p_.sys.poll(&pfd, 1, left);
            if (r > 0) break;
            if (r == 0) return limit();
            const int e = errno;
            if (e == EINTR) continue;
            fprintf(p_.out, TXT_E_POLL, p_.name, e, strerror(e));
            return Status::FAILED;
        }
        ++reads_;
        ssize_t r = p_.sys.read(p_.fd, &c, 1);
        if (r == 1) return Status::GOT;
        if (r == 0) return Status::EMPTY;
        const int e = errno;
        fprintf(p_.out, TXT_E_READ_TYPE, p_.name, e, strerror(e));
        return Status::FAILED;
    }

  private:
    Status limit() {
        fprintf(p_.out, TXT_E_NO_IDENT, p_.name, TYPE_STEP_SECONDS, TYPE_STEP_MAX_READS);
        return Status::FAILED;
    }

    Probe &p_;
    mat::Deadline deadline_;
    int reads_ = 0;
};

void mat_type_step(Probe &p) {
    const char *speed_name = speed2string(cfgetispeed(&p.ts));
    vurk_dbg_msg(DBG_SPEED_IS, speed_name);
    vurk_dbg_msg(DBG_FINDING_TYPE);

    int fsflags = p.sys.fcntl(p.fd, F_GETFL, 0);
    if (fsflags < 0) {
        const int e = errno;
        fprintf(p.out, TXT_E_GETFL, e, strerror(e));
        return;
    }
    fsflags &= ~O_NONBLOCK;
    if (p.sys.fcntl(p.fd, F_SETFL, fsflags) < 0) {
        const int e = errno;
        fprintf(p.out, TXT_E_SETFL, e, strerror(e));
        return;
    }

    TypeStepReader reader(p);
    unsigned char c;
    BlankLineWait blank;
    for (bool done = false; !done;) {
        switch (reader.next(c)) {
            case TypeStepReader::Status::GOT:
                done = blank.feed(c);
                break;
            case TypeStepReader::Status::EMPTY:
                break;
            default:
                return;
        }
    }
    IdentReader ident;
    for (bool done = false; !done;) {
        switch (reader.next(c)) {
            case TypeStepReader::Status::GOT:
                done = ident.feed(c);
                break;
            case TypeStepReader::Status::EMPTY:
                break;
            default:
                return;
        }
    }

    const int k = mt_lookup(ident.ident(), IDENT_BUF_LEN);
    if (k < 0) {
        fprintf(p.out, TXT_E_UNKNOWN_TYPE, p.name, ident.ident());
        return;
    }
    vurk_dbg_msg(DBG_TYPE_IS, mt_namen[k], ident.ident());
    fprintf(p.out, TXT_PLUS_ASCII, p.name, mt_namen[k], speed_name);
}

// Settings through the speed scan; every path writes its one report line.
void probe_open_device(Probe &p, int busy) {
    // Raw and without echo at once, at the speed the line has: bytes that arrive from here on are
    // neither echoed to the mat nor taken as signal or editing keys. Keeping the speed leaves the
    // driver nothing to send to the device, so the change takes effect without delay.
    if (p.sys.tcgetattr(p.fd, &p.ts) != 0) {
        const int e = errno;
        fprintf(p.out, TXT_E_TCGETATTR, p.name, e, strerror(e));
        return;
    }
    p.ts.c_iflag &= ~static_cast<tcflag_t>(INLCR | IGNCR | ICRNL | IXON | IXOFF);
    p.ts.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | ISIG | IEXTEN);
    if (p.sys.tcsetattr(p.fd, TCSANOW, &p.ts) != 0) {
        const int e = errno;
        fprintf(p.out, TXT_E_TCSETATTR, p.name, e, strerror(e));
        return;
    }
    if (busy > 0) vurk_dbg_msg(DBG_BUSY_OPEN, p.name, busy);
    vurk_dbg_msg(DBG_FINDING_SPEED);
    vurk_dbg_msg(DBG_SPEED_WAS, speed2string(cfgetispeed(&p.ts)));

    for (int i = n_speeds - 1; i >= 0; --i) {
        cfsetispeed(&p.ts, speeds[i].constant);  // only fails for a speed that is no constant
        if (p.sys.tcsetattr(p.fd, TCSANOW, &p.ts) != 0) {
            const int e = errno;
            fprintf(p.out, TXT_E_TCSETATTR, p.name, e, strerror(e));
            return;
        }
        if (p.sys.tcflush(p.fd, TCIFLUSH) != 0) {
            // Left-over bytes at worst spoil this one candidate; say so and go on.
            const int e = errno;
            vurk_dbg_msg(DBG_TCFLUSH, p.name, e, strerror(e));
        }
        p.sys.sleep(1);
        vurk_dbg_msg(DBG_TRY_SPEED, speed2string(speeds[i].constant));

        MATTENTYP type = MT_STD;
        Recognition r = binary_recogniser(p, type);
        if (r == Recognition::ERROR) return;
        if (r == Recognition::MATCH) {
            vurk_dbg_msg(DBG_BIN_FOUND);
            fprintf(p.out, TXT_PLUS_BIN, p.name, mt_name(type), speed2string(cfgetispeed(&p.ts)));
            return;
        }
        r = ascii_recogniser(p);
        if (r == Recognition::ERROR) return;
        if (r == Recognition::MATCH) {
            mat_type_step(p);
            return;
        }
    }
    fprintf(p.out, TXT_E_NO_SPEED, p.name);
}

// The line's lock, without waiting. False, with the report line written, when the probe has to
// leave the line alone.
bool lock_line(Probe &p) {
    for (;;) {
        if (p.sys.flock(p.fd, LOCK_EX | LOCK_NB) == 0) return true;
        const int e = errno;
        if (e == EINTR) continue;
        if (e == EWOULDBLOCK) {
            fprintf(p.out, TXT_E_IN_USE, p.name);
        } else {
            fprintf(p.out, TXT_E_FLOCK, p.name, e, strerror(e));
        }
        return false;
    }
}

}  // namespace

void check_ttyACM(const char *driver_name, ProbeSys &sys, FILE *out) {
    vurk_dbg_msg(DBG_CHECK, driver_name);

    // Room for any directory-entry name: the path opened is always "/dev/" + the name.
    char driver_fname[sizeof "/dev/" + NAME_MAX];
    if (strlen(driver_name) > NAME_MAX) {
        fprintf(out, TXT_E_OPEN_DEV, driver_name, ENAMETOOLONG, strerror(ENAMETOOLONG));
        fflush(out);
        return;
    }
    snprintf(driver_fname, sizeof driver_fname, "/dev/%s", driver_name);

    // O_NOCTTY: a session leader must not take the mat's line as its controlling terminal,
    // or the mat's hang-up on unplugging would send it SIGHUP.
    int fd = -1, busy = 0, err = 0;
    for (int attempt = 0; attempt < OPEN_ATTEMPTS; ++attempt) {
        fd = sys.open(driver_fname, O_RDONLY | O_NONBLOCK | O_NOCTTY);
        if (fd >= 0) break;
        err = errno;
        if (err != EBUSY) break;
        ++busy;
        sys.sleep(BUSY_PAUSE_S);
    }
    if (fd < 0) {
        fprintf(out, TXT_E_OPEN, driver_fname, err, strerror(err));
        fflush(out);
        return;
    }
    // A reader holds its line with an exclusive lock. Such a line is left as it is: no setting
    // changed, no byte read. Holding the same lock while probing keeps a reader that starts
    // meanwhile (and a second probe) off the line until the probe is done.
    Probe p{sys, out, driver_name, fd, {}};
    if (lock_line(p)) probe_open_device(p, busy);

    // Common exit. The report line is out; a failing close leaves nothing to undo.
    fflush(out);
    (void)sys.close(fd);
}

void check_ttyACM(const char *driver_name) {
    check_ttyACM(driver_name, real_probe_sys(), stdout);
}
