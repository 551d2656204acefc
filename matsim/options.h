// matsim's command line: the options, their checks and the help text.
#ifndef MATSIM_OPTIONS_H
#define MATSIM_OPTIONS_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mat_stream.h"

namespace matsim {

constexpr double DEFAULT_MOUNT_AFTER_S = 3.0;

struct Options {
    MatConfig mat;
    int baud = 115200;
    bool ignore_reader_speed = false;
    bool silent = false;
    bool verbose = false;        // tell on stderr when a reader comes and goes
    double silent_after = -1.0;  // seconds; < 0: never
    double silent_for = 0.0;     // seconds of silence from the start
    double unplug_after = -1.0;  // seconds; < 0: never
    std::string account;
    std::string record;
    std::string replay;  // the capture is read by the caller into mat.payload
    std::string images;
    std::string commands_log;
    std::string link;
    std::string write_calibration;  // write the simulated mat's calibration file here and end
    std::string device;             // empty: matsim's own pseudo-terminal
    bool help = false;
    bool version = false;
};

// Fills opt from argv[1..argc). On a bad command line returns false with a message in error.
bool parse_options(int argc, const char *const *argv, Options &opt, std::string &error);

// "ffff3041" -> FF FF 30 41; blanks and colons between bytes are allowed. False when not hex.
bool parse_hex(std::string_view text, std::vector<std::uint8_t> &out);

const char *help_text();

}  // namespace matsim

#endif
