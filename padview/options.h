// padview's command line: the options, their checks and the help text.
#ifndef PADVIEW_OPTIONS_H
#define PADVIEW_OPTIONS_H

#include <string>
#include <vector>

#include "viewer.h"

namespace padview {

struct Options {
    ViewerOptions view;
    std::string record, replay, png_dir, gif, calibration, metrics_csv;
    double speed = 1.0;
    int cell = 16;
    bool no_tty = false;
    bool help = false;
    bool version = false;
    bool color_given = false;  // --color chose the colours; else COLORTERM decides
    uint64_t start = 0;        // replay: the first image shown (1-based; 0 = from the start)
    // After "--": the reader to run, its standard output on a pseudo-terminal (so each image
    // comes as it is printed) and its standard input fed by padview's ':' command line.
    std::vector<std::string> command;
    // Lines read from this file (a FIFO, say) go to the reader's input like typed ':' lines.
    std::string commands;
    // --summary FILE: print the ride's analysis and end. The weights (below 0: not given), the
    // region grid and the "area above" threshold (below 0: the default) are for it.
    std::string summary;
    double rider_kg = -1, saddle_kg = -1;
    int region_rows = 3, region_cols = 3;
    double area_above = -1;
    // --segment FROM-TO: only the images from FROM to TO s after the first (to_s < 0: all).
    double segment_from_s = 0, segment_to_s = -1;
};

constexpr double MAX_SPEED = 1000.0;
constexpr double MIN_SPEED = 0.01;

// Fills o from argv. On a bad command line returns false with the message in err (the caller
// ends with status 2). colorterm is $COLORTERM (or null).
bool parse_options(int argc, char **argv, const char *colorterm, Options &o, std::string &err);

extern const char HELP[];

}  // namespace padview

#endif
