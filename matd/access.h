// Who may do what: the two rights a token grants, the browser's signed-in sessions and the
// pause that grows with wrong tokens from one address. Pure: fed clock readings and random
// bytes, it makes no system call.
#ifndef MATD_ACCESS_H
#define MATD_ACCESS_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace matd {

// VIEWER reads the mats, images, recordings and records; CONTROL also sends commands, tares,
// records and edits. Ordered: a right includes those below it.
enum class Right { NONE, VIEWER, CONTROL };
const char *right_name(Right r);  // "none", "viewer", "control"

// The board's tokens; both empty: no token asked for, everyone has CONTROL.
struct Tokens {
    std::string control, viewer;
    bool required() const { return !control.empty() || !viewer.empty(); }
    // The right a presented token grants (NONE for a wrong or empty one), in constant time.
    Right of(std::string_view token) const;
};

// The sessions POST /api/login opens: a random key in the cookie, never the token itself, so
// signing out ends it and it expires on its own.
class Sessions {
  public:
    static constexpr size_t MAX = 256;                // the oldest goes beyond
    static constexpr int64_t LIFETIME_S = 12 * 3600;  // a working day
    static constexpr size_t KEY_BYTES = 16;           // 128 random bits
    // A new session's key (hex) from KEY_BYTES random bytes.
    std::string open(Right r, int64_t now_us, const unsigned char *random);
    // The right of a live session; NONE for an unknown or expired key (expired ones leave).
    Right find(std::string_view key, int64_t now_us);
    void close(std::string_view key);
    size_t size() const { return live_.size(); }

  private:
    struct Live {
        std::string key;
        Right right;
        int64_t expires_us;
    };
    std::vector<Live> live_;  // oldest first
};

// Wrong tokens per peer address: FREE_TRIES in a row cost nothing, then each further try waits
// a pause that doubles (2 s, 4 s, ...) up to MAX_PAUSE_S. A right token, or FORGET_S without a
// wrong one, starts the count again.
class LoginThrottle {
  public:
    static constexpr unsigned FREE_TRIES = 5;
    static constexpr int64_t MAX_PAUSE_S = 300, FORGET_S = 900;
    static constexpr size_t MAX_PEERS = 4096;  // the quietest is forgotten beyond

    // 0 when the peer may try now, else the microseconds until it may.
    int64_t wait_us(const std::string &peer, int64_t now_us) const;
    // Notes a wrong token; returns how many came in a row from that peer.
    unsigned failed(const std::string &peer, int64_t now_us);
    void succeeded(const std::string &peer);

  private:
    struct Peer {
        std::string address;
        unsigned failures;
        int64_t last_us;
    };
    const Peer *find(const std::string &peer, int64_t now_us) const;
    std::vector<Peer> peers_;
};

}  // namespace matd

#endif
