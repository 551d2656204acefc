// Every text padview writes, in one place: its messages on standard error (log.h puts
// "padview: " before each and a line feed after it), the notices and hints under the picture,
// and the help. Each with a comment on when it is written.
#ifndef PADVIEW_TEXTS_H
#define PADVIEW_TEXTS_H

#include <cinttypes>

// ---- Messages on standard error ----

// A bad command line (status 2): what is wrong, then where the help is.
#define TXT_BAD_COMMAND_LINE "%s\nTry 'padview --help'."
// A file named by an option cannot be opened, read or created, or the PNG folder cannot be
// written into: the path and strerror.
#define TXT_CANNOT_OPEN "cannot open %s: %s"
#define TXT_CANNOT_READ "cannot read %s: %s"
#define TXT_CANNOT_CREATE "cannot create %s: %s"
#define TXT_CANNOT_WRITE_INTO "cannot write into %s: %s"
// A file and what is wrong with it (a calibration's bad line, a picture that failed).
#define TXT_FILE_PROBLEM "%s: %s"
// A replay file's calibration lines do not make a calibration: the file, what is wrong. Its
// values are then shown raw.
#define TXT_HEADER_PROBLEM "%s: %s; its values are shown raw"
// A part of the start that failed, with its own message (the reader's start, the signals).
#define TXT_START_FAILED "%s"
// --start beyond the replay file: K, the file, "n images".
#define TXT_START_BEYOND_END "--start %" PRIu64 ": %s holds %s"
// The pictures (--png, --gif) are wanted but no outline font can be read.
#define TXT_NO_FONT "no font found (DejaVu Sans, or PADVIEW_FONT=FILE): the pictures get no text"
// Standard output is not a terminal and --no-tty was not given (status 2).
#define TXT_NOT_A_TERMINAL "standard output is not a terminal; use --no-tty for plain text output"
// The keyboard cannot be put in raw mode; padview goes on without keys.
#define TXT_KEYS_OFF "keys are off: %s"
// The loop's own calls failed: strerror.
#define TXT_POLL_FAILED "poll: %s"
#define TXT_READ_FAILED "read: %s"
// Plain mode (--no-tty), once in a run: the notice that no image has come (TXT_NO_IMAGE_FOR).
#define TXT_NOTICE "%s"
// The end of a run without a single image shown: which picture is not written.
#define TXT_NO_PNG "no images, so no PNG written"
#define TXT_NO_GIF "no images, so no GIF written"
// A file of the run could not be written to the end.
#define TXT_WRITING_FAILED "writing %s failed"
// The reader ended by itself with a status above 1 or by a signal: its name, "status" or
// "signal", the number.
#define TXT_READER_ENDED "%s ended with %s %d"
// The reader ended by itself before it printed a single image (padview ends with status 1);
// its own last lines come just before this one. Name, "status" or "signal", the number.
#define TXT_READER_FAILED "%s ended before any image came (%s %d)"
#define TXT_STATUS_WORD "status"
#define TXT_SIGNAL_WORD "signal"
// The last line of every run: "n images shown", the images the tare took, the lines skipped by
// reason (separator, count, reason).
#define TXT_RUN_COUNT "%s"
#define TXT_SHOWN "%s shown"
#define TXT_SHOWN_TARE " (after %zu for the tare)"
#define TXT_NONE_SKIPPED "; no lines skipped"
#define TXT_SKIPPED "; %s skipped:"
#define TXT_SKIP_REASON "%s%" PRIu64 " %s"
#define TXT_IMAGE "image"
#define TXT_IMAGES "images"
#define TXT_LINE "line"
#define TXT_LINES "lines"

// ---- Under the picture ----

// Live, before the first image.
#define TXT_WAITING "waiting for images\xe2\x80\xa6"
// Live, the input has ended (the picture stays until the end).
#define TXT_INPUT_ENDED "The input has ended."
// Live, no image for 3 s or more (seconds), and the hint on the line below it.
#define TXT_NO_IMAGE_FOR    \
    "No image for %" PRIu64 \
    " s. Likely: a wrong speed (-B), the mat unplugged or off, or stopped (type :run)."
#define TXT_LINE_HELD \
    "Another program may hold the line. portscout -l lists the mats and their speeds."
// Replay, a recorded gap longer than the replay waits (its length, duration_text).
#define TXT_GAP "A gap of %s in the recording, not waited out."
// Replay, the position: image k of n, the recorded time since the first image.
#define TXT_POSITION "image %" PRIu64 " of %" PRIu64 "  %s"
// Recorded durations: minutes and seconds, or hours and minutes.
#define TXT_MINUTES "%d:%04.1f"
#define TXT_HOURS "%.0f h %.0f min"
// ':' without a reader to send to.
#define TXT_NO_READER                                                                         \
    "No reader to send commands to: start it through padview, as in padview -- padstream -B " \
    "230400 ttyACM0."
// A command line typed after ':' or read from --commands went to the reader, or could not.
#define TXT_SENT "sent: %s"
#define TXT_NOT_SENT "could not send '%s': the reader is gone"
#define TXT_COMMAND_NOT_SENT "could not send: the reader is gone"
// The reader's last line on standard error, and the last line it printed that was no image:
// its name, the text.
#define TXT_READER_SAID "%s: %s"
#define TXT_READER_PRINTED "%s printed: %s"
// A terminal too small for the picture: its size and the size needed ("40x12").
#define TXT_TOO_SMALL "Terminal too small: %s."
#define TXT_NEEDS "padview needs %s,"
#define TXT_OR_NO_TTY "or use --no-tty."

// ---- The pictures (PNG, GIF) ----

// Where the images came from, and when.
#define TXT_SOURCE_REPLAY "replay of %s"
#define TXT_SOURCE_LIVE "live"
#define TXT_SOURCE_LIVE_FROM "live from %s"
#define TXT_RECORDED "recorded %s"
#define TXT_DOT "  \xc2\xb7  "
#define TXT_UNIT_KPA "pressure in kPa"
#define TXT_UNIT_RAW "raw sensor values (no calibration)"
#define TXT_BAR_KPA "kPa"
#define TXT_BAR_RAW "raw values"
// Titles.
#define TXT_TITLE_PEAK "Peak pressure: each cell's highest value"
#define TXT_TITLE_MEAN "Mean pressure: each cell's mean"
#define TXT_TITLE_LAST "Last image"
#define TXT_TITLE_RUN "Pressure over the run"
// The metrics line of a summary picture: peak and mean (with their unit), then the load in N and
// the contact area, or the raw total and the contact cells, then the centre of pressure.
#define TXT_SUMMARY_NO_CONTACT "no contact"
#define TXT_SUMMARY_KPA " kPa"
#define TXT_SUMMARY_PRESSURE "peak %.1f%s  mean %.1f%s  "
#define TXT_SUMMARY_LOAD "load %.0f N  contact %.0f cm\xc2\xb2"
#define TXT_SUMMARY_TOTAL "total %.0f  contact %d cells"
#define TXT_SUMMARY_COP "  centre of pressure row %.1f col %.1f"

// ---- The ride's summary (--summary FILE), on standard output ----

// The ride: the file, images analysed, their span in seconds, the unit, the images the tare took.
#define TXT_SUM_RIDE "Ride: %s\n"
// With --segment: the time range analysed, s from the first image (to the end when open).
#define TXT_SUM_SEGMENT "  segment: %.1f s to %.1f s\n"
#define TXT_SUM_SEGMENT_OPEN "  segment: %.1f s to the end\n"
#define TXT_SUM_IMAGES "  images: %" PRIu64 " over %.1f s, values in %s"
#define TXT_SUM_TARED ", after %zu for the tare"
#define TXT_SUM_TRUNCATED " (strides from the first %zu only)"
#define TXT_SUM_NO_IMAGES "  no images\n"
// The total load of each image: mean, lowest, highest, with its unit ("N" or "raw").
#define TXT_SUM_LOAD "  load: mean %.1f %s, lowest %.1f %s, highest %.1f %s\n"
// The load check: the weights, their force, the measured mean load and the deviation, a verdict.
#define TXT_SUM_CHECK \
    "Load check: rider %.1f kg + saddle %.1f kg = %.1f N; measured %.1f N (%+.1f %%): %s\n"
#define TXT_SUM_AGREES "agrees within \xc2\xb1%.0f %%"
#define TXT_SUM_LOW "reads low by more than %.0f %%"
#define TXT_SUM_HIGH "reads high by more than %.0f %%"
#define TXT_SUM_NO_WEIGHT "Load check: no weights given (--rider-kg, --saddle-kg)\n"
#define TXT_SUM_BAD_WEIGHT "Load check: the weights given cannot be used (rider above 0 kg)\n"
#define TXT_SUM_UNCALIBRATED "Load check: without a calibration there is no load in N\n"
// The strides found: complete ones, periods spanned, the period, strides per second, rhythm; then
// the durations and each stride's peak load with their variability.
#define TXT_SUM_STRIDES \
    "Strides: %d complete (%.1f spanned), period %.3f s (%.2f per s), rhythm %.2f\n"
#define TXT_SUM_STRIDE_SPREAD \
    "  duration %.3f s \xc2\xb1 %.3f s (CV %.1f %%), peak load %.1f %s (CV %.1f %%)\n"
#define TXT_SUM_NO_RHYTHM "Strides: no steady rhythm in the load (a halt, or no even gait)\n"
#define TXT_SUM_TOO_SHORT "Strides: the ride is too short to find them (at least %.1f s)\n"
#define TXT_SUM_NO_LOAD "Strides: no load on the mat\n"
// The region table's heading: over the complete strides (their number) or the whole ride; the
// grid; then the column heads with the units and the "area above" threshold.
#define TXT_SUM_REGIONS_STRIDES                                                                 \
    "Regions (%d x %d), averaged over the %d complete strides: mean map, mean of the strides' " \
    "peaks\n"
#define TXT_SUM_REGIONS_RIDE "Regions (%d x %d), over the whole ride: mean map, peak map\n"
#define TXT_SUM_HEAD_KPA                                                                         \
    "  region         rows   cols      load N  share %%  mean kPa  peak kPa  contact cm\xc2\xb2" \
    "  cm\xc2\xb2 >= %.1f kPa\n"
#define TXT_SUM_HEAD_RAW                                                                    \
    "  region         rows   cols    load raw  share %%  mean raw  peak raw  contact cells" \
    "  cells >= %.0f\n"
#define TXT_SUM_ROW "  %-14s %-6s %-6s %10.1f %8.1f %9.1f %9.1f %12.1f %14.1f\n"
#define TXT_SUM_SPAN "%d-%d"
// Region names of the 3 x 3 grid (row band, then column band); other grids number them.
#define TXT_SUM_ROW_NAMES \
    { "front", "middle", "rear" }
#define TXT_SUM_COL_NAMES \
    { "left", "middle", "right" }
#define TXT_SUM_REGION_NUMBER "row %d col %d"
#define TXT_SUM_REGION_NAME "%s %s"

// ---- The help (-h, --help), on standard output ----

#define TXT_HELP                                                                                   \
    "Usage: padview [OPTIONS]            (reads padstream output on standard input)\n"             \
    "       padview [OPTIONS] -- padstream [PADSTREAM OPTIONS] DEVICE\n"                           \
    "       padview --replay FILE [OPTIONS]\n"                                                     \
    "Shows the saddle mat's pressure images as a heatmap with metrics in the terminal.\n"          \
    "With a command after '--' padview runs it (the reader), takes its images as they come and\n"  \
    "owns the keyboard: ':' opens a command line whose lines go to the reader's input.\n"          \
    "\n"                                                                                           \
    "  --calibration FILE  the mat's calibration: pressures in kPa, loads in N, area in cm2\n"     \
    "                    (without it every value is raw; a replayed recording made with a\n"       \
    "                    calibration carries its own, and this option, given, wins)\n"             \
    "  --range MIN:MAX   fixed colour scale (default: automatic, 0 to the recent peak)\n"          \
    "  --colormap NAME   viridis (default), inferno or clinical\n"                                 \
    "  --color MODE      truecolor, 256 or 16 colours (default: truecolor when COLORTERM says\n"   \
    "                    so, else 256)\n"                                                          \
    "  --rotate DEG      turn the picture clockwise by 0, 90, 180 or 270 degrees\n"                \
    "  --mirror          mirror the picture left to right (after rotating)\n"                      \
    "  --threshold N     a cell is loaded when its raw value is above N (default 10); with a\n"    \
    "                    calibration the contact threshold is 0.8 kPa\n"                           \
    "  --tare N          the first N images are the unloaded mat; subtract each cell's median\n"   \
    "  --record FILE     write every image shown to FILE (CSV with '#' metadata lines)\n"          \
    "  --metrics-csv FILE  write the metrics of every image shown to FILE as CSV\n"                \
    "  --replay FILE     play a record file or saved padstream output instead of stdin\n"          \
    "  --speed X         replay X times as fast as recorded (0.01 to 1000, default 1;\n"           \
    "                    0 = no pauses)\n"                                                         \
    "  --start K         replay: begin with image K\n"                                             \
    "  --png DIR         at the end write DIR/peak.png, DIR/mean.png and DIR/last.png\n"           \
    "  --gif FILE        write the run as an animated GIF\n"                                       \
    "  --cell PX         cell size in pixels for PNG and GIF (default 16, 1 to 64)\n"              \
    "  --commands FILE   with a reader: lines read from FILE (a FIFO) go to its input, like\n"     \
    "                    lines typed after ':'\n"                                                  \
    "  --no-tty          plain text: one metrics line per image, no picture\n"                     \
    "  --summary FILE    print the analysis of a recorded ride and end: load, load check,\n"       \
    "                    strides and the region table (with --calibration, --threshold, --tare)\n" \
    "  --rider-kg KG, --saddle-kg KG  the weights the load check compares with\n"                  \
    "  --regions RxC     the region grid, rows front to rear x columns left to right (3x3)\n"      \
    "  --area-above X    the region table's area above X (kPa; raw without a calibration;\n"       \
    "                    default 20 kPa or raw 2000)\n"                                            \
    "  --segment FROM-TO  --summary of the images FROM to TO seconds after the first only\n"       \
    "                    (e.g. 12-40.5)\n"                                                         \
    "  -h, --help        this text\n"                                                              \
    "  --version         the version\n"                                                            \
    "\n"                                                                                           \
    "Keys: space pauses and resumes, q quits; in a replay '.' or the right arrow steps one "       \
    "image,\n"                                                                                     \
    "',' or the left arrow one back, Home and End go to the first and last image, PgUp and PgDn\n" \
    "10 s back and ahead. ':' opens the command line (with a reader after '--'); Enter sends "     \
    "it,\n"                                                                                        \
    "Esc cancels. Plain padstream output replays at 25 images per second.\n"

#endif
