// The broker side's pure pieces: the broker URL, topic levels and the topic tree, and the
// bounded outgoing queue's order of dropping.
#include <gtest/gtest.h>

#include "mqtt_queue.h"
#include "mqtt_topics.h"

namespace {

using matd::BrokerUrl;
using matd::OutKind;
using matd::OutMessage;
using matd::OutQueue;

TEST(MqttTopics, BrokerUrls) {
    // A refused URL needs only its text and false, as the loop compares nothing more for it.
    // Without a port the scheme picks one: 1883 for mqtt, 8883 for mqtts. An IPv6 host loses its
    // brackets, and a closing slash is allowed where a path like /x is not.
    struct Case {
        const char *url;
        bool ok, tls = false;
        const char *user = "", *host = "";
        uint16_t port = 0;
    } cases[] = {
        {"mqtt://localhost", true, false, "", "localhost", 1883},
        {"mqtts://broker.example:8884/", true, true, "", "broker.example", 8884},
        {"mqtts://board7@10.0.0.2", true, true, "board7", "10.0.0.2", 8883},
        {"mqtt://[::1]:1884", true, false, "", "::1", 1884},
        {"mqtt://u:secret@h", false},  // a password never goes on the command line
        {"http://h", false},
        {"mqtt://", false},
        {"mqtt://h:0", false},
        {"mqtt://h:65536", false},
        {"mqtt://h:x", false},
        {"mqtt://h/x", false},
    };
    for (const Case &c : cases) {
        BrokerUrl u;
        std::string error;
        ASSERT_EQ(matd::parse_broker_url(c.url, u, error), c.ok) << c.url << ": " << error;
        if (!c.ok) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(u.tls, c.tls) << c.url;
        EXPECT_EQ(u.user, c.user) << c.url;
        EXPECT_EQ(u.host, c.host) << c.url;
        EXPECT_EQ(u.port, c.port) << c.url;
    }
}

TEST(MqttTopics, SafeLevelsAndTheTree) {
    for (const char *ok : {"ttyACM0", "stall-3", "a_b.c", "X"})
        EXPECT_TRUE(matd::safe_topic_level(ok)) << ok;
    // '+' and '#' are MQTT's wildcards and '/' its separator, so none may sit inside a level. The
    // last name has 65 characters, one more than the 64 allowed.
    for (const char *bad : {"", ".hidden", "a/b", "a+", "#", "a b", "tab\t", "\xc3\xa4",
                            "0123456789012345678901234567890123456789012345678901234567890123x"})
        EXPECT_FALSE(matd::safe_topic_level(bad)) << bad;

    matd::BoardTopics t{"stable1"};
    EXPECT_EQ(t.status(), "mattools/v1/stable1/status");
    EXPECT_EQ(t.mat("ttyACM0", "state"), "mattools/v1/stable1/mats/ttyACM0/state");
    auto p = matd::split_topic(t.mat("ttyACM0", "image"));
    ASSERT_TRUE(p);
    // Joined with bars, the three parts are checked at once. An empty mat shows as two bars in a
    // row, as for the board's own reply topic below, whose leaf keeps its slash.
    EXPECT_EQ(p->board + "|" + p->mat + "|" + p->leaf, "stable1|ttyACM0|image");
    p = matd::split_topic(t.command_reply());
    ASSERT_TRUE(p);
    EXPECT_EQ(p->board + "|" + p->mat + "|" + p->leaf, "stable1||command/reply");
    for (const char *bad : {"mattools/v1/stable1", "mattools/v2/s/status", "other/v1/s/status",
                            "mattools/v1/s/mats/m", "mattools/v1/s/mats/m/state/x",
                            "mattools/v1/a+b/status", "mattools/v1/s/"})
        EXPECT_FALSE(matd::split_topic(bad)) << bad;
}

OutMessage msg(const std::string &topic, OutKind kind, size_t size = 10) {
    return OutMessage{topic, std::string(size, 'x'), 0, kind == OutKind::STATE, kind};
}

// Takes the queue by value: the order is read by emptying the copy, and the caller's queue stays
// as it was for the next step.
std::string topics(OutQueue q) {
    std::string s;
    for (; !q.empty(); q.pop())
        s += q.front().topic + " ";
    return s;
}

TEST(MqttQueue, StateLatestOnlyAndImagesGoFirst) {
    OutQueue q(4, 1000);
    q.push(msg("s1", OutKind::STATE));
    q.push(msg("i1", OutKind::IMAGE));
    q.push(msg("m1", OutKind::METRICS));
    OutMessage newer = msg("s1", OutKind::STATE, 20);
    newer.payload = "newest";
    q.push(newer);  // takes the older one's place
    EXPECT_EQ(topics(q), "s1 i1 m1 ");
    EXPECT_EQ(q.front().payload, "newest");
    q.push(msg("e1", OutKind::EVENT));
    EXPECT_EQ(q.size(), 4u);
    // Full: an event pushes out the oldest image, then the oldest metric.
    EXPECT_TRUE(q.push(msg("e2", OutKind::EVENT)));
    EXPECT_EQ(topics(q), "s1 m1 e1 e2 ");
    EXPECT_TRUE(q.push(msg("s2", OutKind::STATE)));
    EXPECT_EQ(topics(q), "s1 e1 e2 s2 ");
    // An image or a metric never pushes out an event or a state.
    EXPECT_FALSE(q.push(msg("i2", OutKind::IMAGE)));
    EXPECT_FALSE(q.push(msg("m2", OutKind::METRICS)));
    // A state may push out the oldest event; states are never dropped.
    EXPECT_TRUE(q.push(msg("s3", OutKind::STATE)));
    EXPECT_EQ(topics(q), "s1 e2 s2 s3 ");
    EXPECT_TRUE(q.push(msg("s4", OutKind::STATE)));
    EXPECT_EQ(topics(q), "s1 s2 s3 s4 ");
    // Four states fill the queue and none has the topic s5, so nothing can be replaced or pushed
    // out and the new one is refused.
    EXPECT_FALSE(q.push(msg("s5", OutKind::STATE)));
    // Pushed out were i1, m1, e1 and e2, refused were i2, m2 and s5: 7. The s1 replaced by its
    // newer payload isn't counted.
    EXPECT_EQ(q.dropped(), 7u);
}

TEST(MqttQueue, BytesBoundAndStaleDropped) {
    OutQueue q(100, 100);
    q.push(msg("i1", OutKind::IMAGE, 40));
    q.push(msg("m1", OutKind::METRICS, 40));
    // Topic and payload both count: 2 * (2 + 40) = 84. Another 42 would make 126, over the bound
    // of 100, so i1 has to go and the sum is 84 again.
    EXPECT_EQ(q.bytes(), 84u);
    EXPECT_TRUE(q.push(msg("e1", OutKind::EVENT, 40)));  // the image makes room
    EXPECT_EQ(topics(q), "m1 e1 ");
    EXPECT_FALSE(q.push(msg("big", OutKind::EVENT, 200)));
    q.push(msg("i2", OutKind::IMAGE, 5));
    // Takes out the metric and the image but leaves the event, so the count falls to the 2 + 40
    // bytes of e1.
    q.drop_stale();
    EXPECT_EQ(topics(q), "e1 ");
    EXPECT_EQ(q.bytes(), 42u);
}

}  // namespace
