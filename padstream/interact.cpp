#include "interact.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "console_core.h"
#include "device_line.h"
#include "line_intake.h"
#include "signals.h"
#include "texts.h"

namespace {

void send_played_line(void *ctx, const char *line, size_t len) {
    send_to_device(*static_cast<int *>(ctx), line, len);
}

// The pause after a played line. Input (a byte from the mat, a typed line: SIGIO) ends it early,
// so the next line follows at once; the tick does not. A terminating signal ends the playback.
bool playback_pause(void *) {
    timespec left = {PLAYBACK_PAUSE_US / 1000000, (PLAYBACK_PAUSE_US % 1000000) * 1000};
    sig_atomic_t input = input_generation;
    while (nanosleep(&left, &left) != 0) {
        if (errno != EINTR || stop_signal != 0) return stop_signal == 0;
        if (input_generation != input) return true;
    }
    return true;
}

void play_file(int fd, const char *cmdfname) {
    FILE *fp_cmds = std::fopen(cmdfname, "r");
    if (fp_cmds == nullptr) {
        std::printf(TXT_CANT_OPEN_CMDS, cmdfname);
        return;
    }
    PlaybackHooks hooks{&send_played_line, &playback_pause, &fd};
    play_commands(fp_cmds, stdout, hooks);
    std::fclose(fp_cmds);
}

}  // namespace

void interact(int fd) {
    char cmdfname[FNAME_BUF_LEN];
    std::fputs(TXT_INTERACT, stdout);
    while (reading && interacting) {
        // cmdbuf is written by the handler; read it afresh on every pass.
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (cmdbuf_len != 0) {
            if (pending_is(CMD_RUN)) {
                interacting = 0;
                return;  // "run\n" stays pending for the console step
            }
            if (match_exec(cmdbuf, cmdfname)) {
                cmdbuf_len = 0;
                take_next_command();
                play_file(fd, cmdfname);
                continue;
            }
            send_to_device(fd, cmdbuf, static_cast<size_t>(cmdbuf_len));
            cmdbuf_len = 0;
            take_next_command();
            if (!interacting) return;
        }
        unsigned char c;
        if (!next_byte_or_wait(fd, &c)) continue;
        show_byte(stdout, c);
    }
}
