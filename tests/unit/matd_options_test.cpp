// matd's command line: every option in both forms, and the message each bad one gets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options.h"

namespace {

using matd::Options;

// args is a copy, so putting the program name in front, where argv[0] belongs, leaves the caller's
// list as it was. No null pointer closes the array: the count, taken after the insert, is its only
// end.
bool parse(std::vector<const char *> args, Options &o, std::string &error) {
    args.insert(args.begin(), "matd");
    return matd::parse_options(static_cast<int>(args.size()), args.data(), o, error);
}

TEST(MatdOptions, ValuesInBothForms) {
    Options o;
    std::string error;
    // Both forms are mixed in one line, so a value taken from the wrong argument would also upset
    // the options after it. --mqtt-commands is a bare flag and takes none.
    ASSERT_TRUE(parse({"--listen",
                       "[::1]:9000",
                       "--record=always",
                       "--threshold",
                       "0",
                       "--record-max-mb=5",
                       "--record-max-minutes",
                       "7",
                       "--record-keep-mb",
                       "9",
                       "--web-dir",
                       "/w",
                       "--token-file=/t",
                       "--padstream",
                       "/p",
                       "--portscout",
                       "/s",
                       "--record-dir",
                       "/r",
                       "--calibration",
                       "/c",
                       "--mqtt=mqtts://b@h:8884",
                       "--mqtt-ca",
                       "/ca",
                       "--board",
                       "stall-3.a",
                       "--mqtt-metrics-rate=0",
                       "--mqtt-images",
                       "10",
                       "--mqtt-commands"},
                      o, error))
        << error;
    EXPECT_EQ(o.listen, "[::1]:9000");
    EXPECT_EQ(o.host, "::1");
    EXPECT_EQ(o.port, 9000);
    EXPECT_EQ(o.record_mode, matd::RecordMode::ALWAYS);
    EXPECT_EQ(o.threshold, 0u);
    EXPECT_EQ(o.record_max_mb, 5u);
    EXPECT_EQ(o.record_max_minutes, 7u);
    EXPECT_EQ(o.record_keep_mb, 9u);
    // Each path has a letter of its own, so one string shows both a lost value and two options
    // that store into each other's field.
    EXPECT_EQ(o.web_dir + o.token_file + o.padstream + o.portscout + o.record_dir + o.calibration,
              "/w/t/p/s/r/c");
    EXPECT_EQ(o.mqtt_url, "mqtts://b@h:8884");
    EXPECT_EQ(o.mqtt_ca, "/ca");
    EXPECT_EQ(o.board, "stall-3.a");
    EXPECT_EQ(o.mqtt_metrics_rate, 0u);
    EXPECT_EQ(o.mqtt_images, 10u);
    EXPECT_TRUE(o.mqtt_commands);
    // The defaults differ from the values parsed above (5 against 0, 0 against 10), so those two
    // checks can't pass on options that were ignored.
    EXPECT_EQ(Options{}.mqtt_metrics_rate, 5u);
    EXPECT_EQ(Options{}.mqtt_images, 0u);
    // Help, like --version below, is a successful parse that sets a flag, so a true result alone
    // doesn't tell what was asked for.
    for (const char *h : {"-h", "-?", "--help"}) {
        Options ho;
        EXPECT_TRUE(parse({h}, ho, error)) << h;
        EXPECT_TRUE(ho.help) << h;
    }
    Options vo;
    EXPECT_TRUE(parse({"--version"}, vo, error));
    EXPECT_TRUE(vo.version);
    // A second parse starts afresh.
    Options again;
    EXPECT_TRUE(parse({"--record", "on-request"}, again, error));
    EXPECT_EQ(again.record_mode, matd::RecordMode::ON_REQUEST);
}

TEST(MatdOptions, EachBadOneIsNamed) {
    // args is a list because a fault may need several: in the last two cases each option is valid
    // and only the pair clashes. Numbers are tried one past their range, 65536 over 65535 or 0
    // under 1, and with a unit as in 5m, which is refused whole. A broker URL's own error follows
    // the name of the option that brought it, --mqtt or --fleet.
    struct Case {
        std::vector<const char *> args;
        const char *error;
    } cases[] = {
        {{"--bogus"}, "unknown option --bogus (--help lists them)"},
        {{"-x"}, "unknown option -x (--help lists them)"},
        {{"stray"}, "unknown option stray (--help lists them)"},
        {{"--listen"}, "--listen needs a value"},
        {{"--help=yes"}, "option --help takes no value"},
        {{"--listen", "8470"}, "--listen takes ADDR:PORT, not 8470"},
        {{"--listen", "host:70000"}, "--listen takes ADDR:PORT, not host:70000"},
        {{"--record", "sometimes"}, "--record takes always or on-request, not sometimes"},
        {{"--threshold", "65536"}, "--threshold takes a number from 0 to 65535, not 65536"},
        {{"--threshold=-1"}, "--threshold takes a number from 0 to 65535, not -1"},
        {{"--record-max-mb", "0"}, "--record-max-mb takes a number from 1 to 1000000, not 0"},
        {{"--record-keep-mb", "1000001"},
         "--record-keep-mb takes a number from 1 to 1000000, not 1000001"},
        {{"--record-max-minutes", "5m"},
         "--record-max-minutes takes a number from 1 to 1000000, not 5m"},
        {{"--mqtt", "http://h"},
         "--mqtt: the broker's URL begins with mqtt:// or mqtts://, not http://h"},
        {{"--board", "a/b"},
         "--board takes 1 to 64 letters, digits, '-', '_' or '.' (not first), not a/b"},
        {{"--mqtt-metrics-rate", "51"}, "--mqtt-metrics-rate takes a number from 0 to 50, not 51"},
        {{"--mqtt-images", "x"}, "--mqtt-images takes a number from 0 to 1000000, not x"},
        {{"--fleet", "mqtt://"}, "--fleet: no broker host in mqtt://"},
        {{"--fleet", "mqtt://h", "--mqtt", "mqtt://h"},
         "--mqtt and --fleet exclude each other (a board or a fleet view)"},
        {{"--fleet", "mqtt://h", "--record-dir", "/r"},
         "a fleet view records nothing (no --record-dir with --fleet)"},
    };
    for (const auto &c : cases) {
        // Fresh for each case, so no setting or message left by the case before can decide this
        // one.
        Options o;
        std::string error;
        EXPECT_FALSE(parse(c.args, o, error)) << c.args[0];
        // The whole text is compared, so a change to the wording or to a limit named in it has to
        // be made in the table too.
        EXPECT_EQ(error, c.error);
    }
}

}  // namespace
