// The interactive mode: the device's bytes shown raw, typed lines forwarded, command files played.
#ifndef PADSTREAM_INTERACT_H
#define PADSTREAM_INTERACT_H

// Pause after every played command-file line; a handled signal ends it early.
constexpr long PLAYBACK_PAUSE_US = 500000;

// Runs while `reading` and `interacting` are both set; returns with "run\n" (or "version\n" after
// a "quit") still pending for the console step to forward. A failed device read ends the process
// with status 2.
void interact(int fd);

#endif
