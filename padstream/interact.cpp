#include "interact.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "console.h"
#include "console_core.h"
#include "device_input.h"
#include "signals.h"
#include "texts.h"

namespace {

void send_played_line(void *ctx, const char *line, size_t len) {
    send_to_device(*static_cast<int *>(ctx), line, len);
}

// A plain sleep: the handlers are installed without SA_RESTART, so any handled signal (a byte from
// the mat, a typed line, the alarm) ends it early and the next line follows at once.
void playback_pause(void *) {
    timespec t = {0, PLAYBACK_PAUSE_US * 1000};
    nanosleep(&t, nullptr);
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
        if (cmdbuf[0] != '\0') {
            if (std::strcmp(cmdbuf, CMD_RUN) == 0) {
                interacting = 0;
                return;  // "run\n" stays pending for the console step
            }
            if (match_exec(cmdbuf, cmdfname)) {
                cmdbuf[0] = '\0';
                take_next_command();
                play_file(fd, cmdfname);
                continue;
            }
            send_to_device(fd, cmdbuf, std::strlen(cmdbuf));
            cmdbuf[0] = '\0';
            take_next_command();
            if (!interacting) return;
        }
        WaitMark mark = note_wait_mark();
        unsigned char c;
        int r = device_next_byte(fd, &c);
        if (r == DEVICE_EMPTY) {
            wait_for_signal(mark);
            continue;
        }
        if (r == DEVICE_FAILED) {
            int err = errno;
            std::fprintf(stderr, TXT_ERRNO, err, std::strerror(err));
            std::exit(2);
        }
        show_byte(stdout, c);
    }
}
