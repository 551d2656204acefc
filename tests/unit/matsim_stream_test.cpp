// The mat core: commands and replies, image scheduling, damage and its account, the garbage of a
// wrong line speed, and the command line.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "line_garbler.h"
#include "mat_stream.h"
#include "options.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using matsim::MatConfig;
using matsim::MatStream;

std::string text(const Bytes &b) {
    return std::string(b.begin(), b.end());
}

void feed(MatStream &m, const std::string &s) {
    m.feed_commands(reinterpret_cast<const std::uint8_t *>(s.data()), s.size());
}

// The next unit as text, or "-" when nothing is due.
std::string next(MatStream &m, double now = 1000.0) {
    Bytes out;
    return m.next_unit(now, out) ? text(out) : "-";
}

// A record unit: the sync run (five 0xFF when the unit before ended with the sixth), the kind,
// 896 value bytes, end mark and check, and the first 0xFF of the next sync run.
bool is_image(const std::string &unit, char kind = 'A') {
    const std::size_t sync = unit.size() == 913 ? 6 : 5;
    return (unit.size() == 912 || unit.size() == 913) &&
           unit.compare(0, sync + 1, std::string(sync, '\xFF') + kind) == 0 &&
           unit.back() == '\xFF' && unit[unit.size() - 6] == '\xFF';
}

MatConfig fast_config() {
    MatConfig c;
    c.fast = true;
    return c;
}

TEST(MatsimStreamCommands, RecordModeAndStoppedMode) {
    MatStream m(fast_config());
    EXPECT_TRUE(is_image(next(m)));
    // "version" in record mode: a status record with the version text, then images again.
    feed(m, "version\n");
    EXPECT_EQ(next(m), std::string(5, '\xFF') + "STAT\xFFmatsim 1.0\xFF\xFF" + "0000\xFF");
    EXPECT_TRUE(is_image(next(m)));
    // Unknown lines in record mode are not answered; a line may arrive in pieces, with CR.
    feed(m, "hello\nst");
    EXPECT_TRUE(is_image(next(m)));
    feed(m, "op\r\n");
    EXPECT_EQ(next(m), "stop OK\r\n");
    EXPECT_EQ(next(m), "-");
    EXPECT_TRUE(m.stopped());
    feed(m, "hello\nversion\n\nstop\n");
    EXPECT_EQ(next(m), "hello OK\r\n");
    EXPECT_EQ(next(m), "version matsim 1.0 OK\r\n");
    EXPECT_EQ(next(m), "OK\r\n");
    EXPECT_EQ(next(m), "stop OK\r\n");
    EXPECT_EQ(next(m), "-");
    feed(m, "run\n");
    EXPECT_EQ(next(m), "run OK\r\n");
    EXPECT_TRUE(is_image(next(m)));
    EXPECT_EQ(m.images_sent(), 4u);
}

TEST(MatsimStreamCommands, RepliesToAFloodOfVersionsAreBounded) {
    // A reader that floods "version" and never reads: the status records wait in a bounded queue
    // (in both modes), the rest are dropped.
    for (bool stopped : {false, true}) {
        SCOPED_TRACE(stopped);
        MatStream m(fast_config());
        if (stopped) {
            feed(m, "stop\n");
            EXPECT_EQ(next(m), "stop OK\r\n");
        }
        std::string flood;
        for (int k = 0; k < 10000; ++k)
            flood += "version\n";
        feed(m, flood);
        size_t replies = 0;
        while (m.replies_pending()) {
            Bytes out;
            ASSERT_TRUE(m.next_unit(1000.0, out));
            replies += text(out).find("matsim 1.0") != std::string::npos;
        }
        EXPECT_EQ(replies, matsim::MAX_PENDING_REPLIES);
    }
}

TEST(MatsimStreamCommands, AsciiVersionIsText) {
    MatConfig c = fast_config();
    c.protocol = matsim::Protocol::ASCII;
    MatStream m(c);
    feed(m, "version\n");
    EXPECT_EQ(next(m), "version matsim 1.0 OK\r\n");
    EXPECT_EQ(next(m).substr(0, 5), "S-1\r\n");
}

TEST(MatsimStreamCommands, FramingAcrossRepliesAndPauses) {
    MatStream m(fast_config());
    std::string stream = next(m);
    stream += next(m);
    feed(m, "stop\n");
    stream += next(m);
    feed(m, "run\n");
    stream += next(m);  // "run OK"
    stream += next(m);
    stream += next(m);
    const std::string ff6(6, '\xFF');
    std::size_t p = 0;
    auto expect_record = [&](const char *what) {
        SCOPED_TRACE(what);
        ASSERT_EQ(stream.compare(p, 7, ff6 + "A"), 0);
        p += 6 + 4 + 896;
        ASSERT_EQ(stream.compare(p, 2, "\xFF\xFF"), 0);
        p += 2 + 4;  // the check; the next sync run follows
    };
    expect_record("first");
    expect_record("second");
    EXPECT_EQ(stream.compare(p, 10, "\xFFstop OK\r\n"), 0);  // the check field is ended at once
    p += 10;
    EXPECT_EQ(stream.compare(p, 8, "run OK\r\n"), 0);
    p += 8;
    expect_record("after run");
    expect_record("fourth");
    EXPECT_EQ(stream.size(), p + 1);
    // A unit cut off: the next record brings its whole sync run again.
    m.unit_interrupted();
    EXPECT_EQ(next(m).compare(0, 7, ff6 + "A"), 0);
}

TEST(MatsimStreamSchedule, FrameRateCountAndStatus) {
    MatConfig c;
    c.fps = 10.0;
    c.kind = 'B';
    c.has_count = true;
    c.count = 3;
    c.status_every = 2;
    MatStream m(c);
    EXPECT_TRUE(is_image(next(m, 5.0), 'B'));
    EXPECT_EQ(next(m, 5.05), "-");
    const std::string second = next(m, 5.1);
    // The second image carries the status record behind it.
    ASSERT_EQ(second.size(), 912u + 5 + 4 + 1 + 9 + 2 + 4 + 1);
    EXPECT_EQ(second.substr(912, 19), std::string(5, '\xFF') + "STAT\xFF" + "Bild 2 OK");
    EXPECT_FALSE(m.finished());
    EXPECT_TRUE(is_image(next(m, 5.2), 'B'));
    EXPECT_TRUE(m.finished());
    EXPECT_EQ(next(m, 9.0), "-");
    // Still answering after the count.
    feed(m, "version\n");
    EXPECT_EQ(next(m, 9.0).substr(5, 4), "STAT");
}

TEST(MatsimStreamSources, ReplayAndSendBytes) {
    MatConfig c;
    c.source = matsim::Source::REPLAY;
    for (int i = 0; i < 600; ++i)
        c.payload.push_back(static_cast<std::uint8_t>(i));
    MatStream r(c);
    std::string all;
    while (!r.finished())
        all += next(r);
    EXPECT_EQ(all, text(c.payload));
    EXPECT_EQ(next(r), "-");

    c.source = matsim::Source::SEND_BYTES;
    c.payload = {0xFF, 0xFF, 0x30};
    MatStream s(c);
    EXPECT_EQ(next(s), "\xFF\xFF\x30");
    EXPECT_EQ(next(s), "\xFF\xFF\x30");
    EXPECT_FALSE(s.finished());
}

// Units of a stream with the given damage, and the clean stream with the same seed.
struct DamageRun {
    std::vector<std::string> units;
    std::vector<matsim::AccountEntry> account;
};

DamageRun run(double corrupt, double drop, std::uint64_t seed, int n) {
    MatConfig c = fast_config();
    c.damage = {corrupt, drop, seed};
    c.seed = seed;
    MatStream m(c);
    DamageRun r;
    for (int i = 0; i < n; ++i)
        r.units.push_back(next(m));
    r.account = m.account();
    return r;
}

TEST(MatsimStreamDamage, RepeatableAndAccountMatchesBytes) {
    const DamageRun clean = run(0, 0, 5, 300);
    const DamageRun a = run(0.0005, 0, 5, 300);
    EXPECT_EQ(a.units, run(0.0005, 0, 5, 300).units);  // same seed, same damage
    EXPECT_NE(a.units, run(0.0005, 0, 6, 300).units);
    int damaged = 0, sync_damaged = 0;
    for (std::size_t i = 0; i < a.units.size(); ++i) {
        SCOPED_TRACE(i);
        const auto &e = a.account[i];
        const std::string &u = a.units[i], &cu = clean.units[i];
        EXPECT_EQ(e.index, i + 1);
        EXPECT_EQ(e.hash, clean.account[i].hash);  // the hash is of the values meant
        EXPECT_FALSE(clean.account[i].damaged);
        // Replaced bytes keep their places. A record's sync run begins with the last byte of the
        // unit before it.
        const bool prev_tail = i > 0 && a.units[i - 1].back() != clean.units[i - 1].back();
        const std::size_t sync = cu.size() == 913 ? 6 : 5;
        EXPECT_EQ(e.damaged, u != cu || prev_tail);
        EXPECT_EQ(e.sync_damaged, u.substr(0, sync) != cu.substr(0, sync) || prev_tail);
        damaged += e.damaged;
        sync_damaged += e.sync_damaged;
    }
    // About 912 * 0.0005 = 0.46 damaged bytes per record.
    EXPECT_GT(damaged, 60);
    EXPECT_LT(damaged, 200);
    EXPECT_GE(sync_damaged, 0);

    const DamageRun d = run(0, 0.001, 9, 200), dclean = run(0, 0, 9, 200);
    for (std::size_t i = 0; i < d.units.size(); ++i) {
        const bool shorter = d.units[i].size() != dclean.units[i].size();
        // A dropped last byte may be the 0xFF that the next record relies on.
        const bool prev_tail = i > 0 && d.units[i - 1].back() != '\xFF';
        EXPECT_EQ(d.account[i].damaged, shorter || (prev_tail && d.account[i - 1].damaged)) << i;
    }
    char *buf = nullptr;
    std::size_t len = 0;
    std::FILE *f = open_memstream(&buf, &len);
    matsim::write_account(f, {{1, 'A', 0x1234, false, false}, {2, 'B', 0xABCDEF, true, true}});
    std::fclose(f);
    EXPECT_EQ(std::string(buf, len),
              "1 ok A 0000000000001234 sync-ok\n2 damaged B 0000000000abcdef sync-damaged\n");
    std::free(buf);
}

TEST(MatsimStreamDamage, HeadOfPieceReportedApart) {
    matsim::StreamDamager d({0.08, 0.0, 3});
    const Bytes piece(12, 0xFF);
    int heads = 0;
    for (int i = 0; i < 2000; ++i) {
        Bytes out;
        const matsim::DamageReport rep = d.apply(piece.data(), piece.size(), 6, out);
        ASSERT_EQ(out.size(), piece.size());
        EXPECT_EQ(rep.any, out != piece);
        EXPECT_EQ(rep.in_head, !std::equal(out.begin(), out.begin() + 6, piece.begin()));
        heads += rep.in_head;
    }
    EXPECT_GT(heads, 100);
    Bytes out;
    EXPECT_FALSE(matsim::StreamDamager({1.0, 0.0, 3}).apply(piece.data(), 12, 0, out).in_head);
}

TEST(MatsimStreamDamage, InterruptedUnitIsDamaged) {
    MatStream m(fast_config());
    next(m);
    next(m);
    m.unit_interrupted();
    feed(m, "version\n");
    next(m);
    m.unit_interrupted();  // a reply: no image touched
    ASSERT_EQ(m.account().size(), 2u);
    EXPECT_FALSE(m.account()[0].damaged);
    EXPECT_TRUE(m.account()[1].damaged);
}

TEST(MatsimLineGarbler, NoFrameAndNoTextRun) {
    matsim::LineGarbler g(42);
    std::vector<std::uint8_t> buf(1 << 20);
    // In pieces, as the shell asks for it: the promises hold across pieces too.
    for (std::size_t pos = 0; pos < buf.size(); pos += 61) {
        g.fill(buf.data() + pos, std::min<std::size_t>(61, buf.size() - pos));
    }
    int run = 0, ff = 0, sensible = 0;
    for (std::size_t i = 0; i < buf.size(); ++i) {
        ASSERT_FALSE(i && buf[i] == 0xFF && buf[i - 1] == 0xFF) << i;
        run = matsim::is_sensible(buf[i]) ? run + 1 : 0;
        ASSERT_LE(run, matsim::MAX_SENSIBLE_RUN) << i;
        ff += buf[i] == 0xFF;
        sensible += matsim::is_sensible(buf[i]);
    }
    // Still garbage of every kind: single 0xFF and digits occur.
    EXPECT_GT(ff, 1000);
    EXPECT_GT(sensible, 10000);
    EXPECT_TRUE(matsim::is_sensible(0xB0));  // bit 7 does not count
}

TEST(MatsimOptions, GoodAndBadCommandLines) {
    {
        const char *argv[] = {"matsim",
                              "--kind",
                              "B",
                              "--baud=230400",
                              "--send-bytes",
                              "ff ff30",
                              "--fast",
                              "--seed",
                              "9",
                              "--ident",
                              ""};
        matsim::Options o;
        std::string err;
        ASSERT_TRUE(matsim::parse_options(11, argv, o, err)) << err;
        EXPECT_EQ(o.mat.kind, 'B');
        EXPECT_EQ(o.baud, 230400);
        EXPECT_EQ(o.mat.source, matsim::Source::SEND_BYTES);
        EXPECT_EQ(o.mat.payload, (Bytes{0xFF, 0xFF, 0x30}));
        EXPECT_TRUE(o.mat.fast);
        EXPECT_EQ(o.mat.damage.seed, 9u);
        EXPECT_TRUE(o.mat.ascii.has_ident);
        EXPECT_EQ(o.mat.ascii.ident, "");
    }
    const std::vector<std::vector<const char *>> bad = {
        {"--kind", "C"},
        {"--baud", "9600"},
        {"--fps", "0"},
        {"--corrupt", "1.5"},
        {"--drop", "x"},
        {"--count", "-1"},
        {"--send-bytes", "fff"},
        {"--send-bytes", "zz"},
        {"--protocol", "text"},
        {"--nonsense"},
        {"--count"},
        {"--fast=1"},
        {"stray"},
        {"--corrupt", "0.6", "--drop", "0.6"},
        {"--account", ""},
    };
    for (const auto &args : bad) {
        std::vector<const char *> argv = {"matsim"};
        argv.insert(argv.end(), args.begin(), args.end());
        matsim::Options o;
        std::string err;
        EXPECT_FALSE(matsim::parse_options(static_cast<int>(argv.size()), argv.data(), o, err))
            << args[0];
        EXPECT_FALSE(err.empty());
    }
}

}  // namespace
