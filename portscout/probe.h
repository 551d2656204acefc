// Probe of one serial device: line speed, protocol and mat type, by listening alone.
#ifndef PORTSCOUT_PROBE_H
#define PORTSCOUT_PROBE_H

#include <cstdio>

#include "probe_sys.h"

// Busy retries of the open, 2 s apart.
constexpr int OPEN_ATTEMPTS = 20;
constexpr unsigned BUSY_PAUSE_S = 2;

// Each recogniser ends at one speed with its sixth read that fails with EAGAIN. Reads that
// return no byte and no error (a line that has gone, or one left with VMIN and VTIME at 0 on
// which nothing is waiting) are each followed by a wait of up to EMPTY_READ_WAIT_MS for input
// instead of a spin; a recogniser ends at the sixth of them in a row (a byte in between starts
// the count afresh, so a live line with VMIN 0 is read to the end), or once these waits have
// come to EMPTY_READ_WAIT_BUDGET_MS at this speed, the time the EAGAIN pauses may take. The ASCII
// recogniser still counts each such read as one of its attempts.
constexpr int MAX_EAGAIN = 6;
constexpr int MAX_EMPTY_READS = 6;
constexpr int EMPTY_READ_WAIT_MS = 1000;
constexpr long long EMPTY_READ_WAIT_BUDGET_MS = 5000;

// Limit of the blocking reads of the mat-type step (blank-line wait and identification read
// together): this many seconds, and this many reads.
constexpr int TYPE_STEP_SECONDS = 10;
constexpr int TYPE_STEP_MAX_READS = 20000;

// Probes /dev/<driver_name>, writes exactly one report line on stdout and flushes it.
void check_ttyACM(const char *driver_name);

// The same over the given platform calls, writing the report line on out.
void check_ttyACM(const char *driver_name, ProbeSys &sys, FILE *out);

#endif
