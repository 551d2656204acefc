// Who may do what, on a fake clock: the two tokens, the sessions the sign-in opens, and the pause
// that grows with wrong tokens from one address.
#include <gtest/gtest.h>

#include <string>

#include "access.h"

namespace {

using namespace matd;

constexpr int64_t S = 1000000;  // one second in microseconds

TEST(Access, TokensGrantTheirRight) {
    Tokens t{"control-0123456789", "viewer-0123456789"};
    EXPECT_TRUE(t.required());
    EXPECT_EQ(t.of("control-0123456789"), Right::CONTROL);
    EXPECT_EQ(t.of("viewer-0123456789"), Right::VIEWER);
    for (const char *wrong : {"", "viewer-012345678", "control-01234567890", "x"})
        EXPECT_EQ(t.of(wrong), Right::NONE) << wrong;
    // Without a viewer token an empty one never matches it.
    Tokens only{"control-0123456789", ""};
    EXPECT_EQ(only.of(""), Right::NONE);
    EXPECT_FALSE(Tokens{}.required());
}

TEST(Access, SessionsExpireCloseAndStayBounded) {
    Sessions s;
    unsigned char rnd[Sessions::KEY_BYTES] = {0xab, 1, 2,  3,  4,  5,  6,  7,
                                              8,    9, 10, 11, 12, 13, 14, 0xff};
    std::string k = s.open(Right::VIEWER, 0, rnd);
    EXPECT_EQ(k, "ab0102030405060708090a0b0c0d0eff");
    EXPECT_EQ(s.find(k, Sessions::LIFETIME_S * S - 1), Right::VIEWER);
    EXPECT_EQ(s.find(k.substr(1), 0), Right::NONE);
    EXPECT_EQ(s.find(k, Sessions::LIFETIME_S * S), Right::NONE);  // expired, and gone
    EXPECT_EQ(s.size(), 0u);

    rnd[0] = 0;
    std::string c = s.open(Right::CONTROL, 0, rnd);
    EXPECT_EQ(s.find(c, 1), Right::CONTROL);
    s.close(c);
    EXPECT_EQ(s.find(c, 2), Right::NONE);

    // Beyond MAX the oldest session ends, the newest live on.
    std::string first;
    for (size_t i = 0; i <= Sessions::MAX; ++i) {
        rnd[0] = static_cast<unsigned char>(i);
        rnd[1] = static_cast<unsigned char>(i >> 8);
        std::string key = s.open(Right::VIEWER, 10, rnd);
        if (i == 0) first = key;
    }
    EXPECT_EQ(s.size(), Sessions::MAX);
    EXPECT_EQ(s.find(first, 11), Right::NONE);
}

// A client that tries again the moment it may: how long 20 wrong tokens take.
int64_t time_for_wrong_tries(LoginThrottle &t, const std::string &peer, int tries, int64_t t0) {
    int64_t now = t0;
    for (int i = 0; i < tries; ++i) {
        now += t.wait_us(peer, now);
        EXPECT_EQ(t.wait_us(peer, now), 0);
        t.failed(peer, now);
    }
    return now - t0;
}

TEST(Access, WrongTokensFromOnePeerSlowDown) {
    LoginThrottle t;
    // The first five cost nothing; the sixth waits 2 s after the fifth, then 4 s, 8 s, ...
    EXPECT_EQ(time_for_wrong_tries(t, "10.0.0.5", 5, 0), 0);
    EXPECT_EQ(t.wait_us("10.0.0.5", 0), 2 * S);
    EXPECT_EQ(t.wait_us("10.0.0.5", S), 1 * S);
    t.failed("10.0.0.5", 2 * S);
    EXPECT_EQ(t.wait_us("10.0.0.5", 2 * S), 4 * S);
    // Another address is not held up.
    EXPECT_EQ(t.wait_us("10.0.0.6", 2 * S), 0);

    LoginThrottle fresh;
    int64_t twenty = time_for_wrong_tries(fresh, "10.0.0.7", 20, 1000 * S);
    EXPECT_GT(twenty, 60 * S);
    // The pause stops growing at its cap.
    EXPECT_EQ(fresh.wait_us("10.0.0.7", 1000 * S + twenty), LoginThrottle::MAX_PAUSE_S * S);

    // A right token starts the count again; so does a quiet quarter of an hour.
    fresh.succeeded("10.0.0.7");
    EXPECT_EQ(fresh.wait_us("10.0.0.7", 0), 0);
    EXPECT_EQ(time_for_wrong_tries(t, "10.0.0.8", 6, 0), 2 * S);
    int64_t later = 2 * S + LoginThrottle::FORGET_S * S;
    EXPECT_EQ(t.wait_us("10.0.0.8", later), 0);
    EXPECT_EQ(t.failed("10.0.0.8", later), 1u);
}

TEST(Access, TheThrottleForgetsTheQuietestBeyondItsBound) {
    LoginThrottle t;
    for (int i = 0; i < 6; ++i)
        t.failed("victim", i);  // the oldest entry
    for (size_t i = 0; i < LoginThrottle::MAX_PEERS - 1; ++i)
        t.failed("p" + std::to_string(i), 100 + static_cast<int64_t>(i));
    EXPECT_GT(t.wait_us("victim", 200), 0);  // still held: the table is just full
    t.failed("one more", 10 * S);
    EXPECT_EQ(t.wait_us("victim", 10 * S), 0);
    EXPECT_GT(t.failed("one more", 10 * S), 1u);
}

}  // namespace
