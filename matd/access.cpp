/*
 * Grants rights by token or by session key and makes a peer wait after repeated wrong tokens.
 * Expiry is worked out when a call comes in, so old sessions and failure counts stay stored until
 * a later call meets them. For the throttle to work, the caller asks wait_us before it compares a
 * token and reports the outcome through failed or succeeded. The times passed to one object must
 * come from the same clock.
 */
#include "access.h"

#include <algorithm>

#include "token.h"

namespace matd {

const char *right_name(Right r) {
    switch (r) {
        case Right::CONTROL:
            return "control";
        case Right::VIEWER:
            return "viewer";
        case Right::NONE:
            break;
    }
    return "none";
}

Right Tokens::of(std::string_view token) const {
    if (token.empty()) return Right::NONE;
    // Both comparisons always run, so the time tells neither which token nor how much matched.
    bool c = !control.empty() && token_equal(token, control);
    bool v = !viewer.empty() && token_equal(token, viewer);
    // CONTROL is looked at first, so it wins if both tokens are the same text.
    return c ? Right::CONTROL : v ? Right::VIEWER : Right::NONE;
}

std::string Sessions::open(Right r, int64_t now_us, const unsigned char *random) {
    static const char HEX[] = "0123456789abcdef";
    std::string key;
    for (size_t i = 0; i < KEY_BYTES; ++i) {
        key += HEX[random[i] >> 4];
        key += HEX[random[i] & 15];
    }
    // Sessions are only ever appended and erasing keeps their order, so the first is the oldest; a
    // 257th sign-in ends it even if it has not expired.
    if (live_.size() >= MAX) live_.erase(live_.begin());
    live_.push_back({key, r, now_us + LIFETIME_S * 1000000});
    return key;
}

Right Sessions::find(std::string_view key, int64_t now_us) {
    live_.erase(std::remove_if(live_.begin(), live_.end(),
                               [now_us](const Live &l) { return now_us >= l.expires_us; }),
                live_.end());
    Right found = Right::NONE;
    if (key.size() != KEY_BYTES * 2) return found;
    for (const Live &l : live_)  // every key compared, in constant time each
        if (token_equal(key, l.key)) found = l.right;
    return found;
}

void Sessions::close(std::string_view key) {
    live_.erase(std::remove_if(live_.begin(), live_.end(),
                               [key](const Live &l) { return token_equal(key, l.key); }),
                live_.end());
}

const LoginThrottle::Peer *LoginThrottle::find(const std::string &peer, int64_t now_us) const {
    // A peer quiet for FORGET_S is treated as unknown although its entry remains; failed() resets
    // the count at the next wrong token.
    for (const Peer &p : peers_)
        if (p.address == peer) return now_us - p.last_us >= FORGET_S * 1000000 ? nullptr : &p;
    return nullptr;
}

int64_t LoginThrottle::wait_us(const std::string &peer, int64_t now_us) const {
    const Peer *p = find(peer, now_us);
    if (!p || p->failures < FREE_TRIES) return 0;
    // The 5th failure gives one doubling and 2 s, the 8th gives 16 s. From the 13th on the cap of
    // 300 s is taken without shifting, so a large count cannot overflow the shift.
    unsigned doublings = p->failures - FREE_TRIES + 1;
    int64_t pause_s =
        doublings >= 9 ? MAX_PAUSE_S : std::min<int64_t>(int64_t{1} << doublings, MAX_PAUSE_S);
    int64_t until = p->last_us + pause_s * 1000000;
    return until > now_us ? until - now_us : 0;
}

unsigned LoginThrottle::failed(const std::string &peer, int64_t now_us) {
    auto it = std::find_if(peers_.begin(), peers_.end(),
                           [&](const Peer &p) { return p.address == peer; });
    if (it == peers_.end()) {
        if (peers_.size() >= MAX_PEERS)
            peers_.erase(std::min_element(
                peers_.begin(), peers_.end(),
                [](const Peer &a, const Peer &b) { return a.last_us < b.last_us; }));
        // Entered with 0 failures because the increment below counts this one.
        peers_.push_back({peer, 0, now_us});
        it = peers_.end() - 1;
    } else if (now_us - it->last_us >= FORGET_S * 1000000) {
        it->failures = 0;
    }
    ++it->failures;
    it->last_us = now_us;
    return it->failures;
}

void LoginThrottle::succeeded(const std::string &peer) {
    peers_.erase(std::remove_if(peers_.begin(), peers_.end(),
                                [&](const Peer &p) { return p.address == peer; }),
                 peers_.end());
}

}  // namespace matd
