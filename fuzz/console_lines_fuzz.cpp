// The console's line intake: typed input as read(2) delivers it, in pieces of any size, cut into
// command lines of at most 399 characters; then the exec pattern and the raw byte display on each
// line, and command-file playback of the whole input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "console_core.h"
#include "fuzz_input.h"

namespace {

void check_line(const char *line, size_t len) {
    if (len == 0 || len > MAX_CMD_CHARS || std::strlen(line) > len) __builtin_trap();
    char name[FNAME_BUF_LEN];
    if (match_exec(line, name) && std::strlen(name) > MAX_FNAME_CHARS) __builtin_trap();
    for (size_t i = 0; i < len; ++i)
        show_byte(matfuzz::null_stream(), static_cast<unsigned char>(line[i]));
}

void no_send(void *, const char *line, size_t len) {
    // A line may hold NUL bytes (they go to the mat as they are), but it ends where it says.
    if (len == 0 || len > MAX_CMD_CHARS || line[len] != '\0') __builtin_trap();
}
bool no_pause(void *) {
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    LineSplitter lines;
    char line[CMD_BUF_LEN];
    matfuzz::in_chunks(data, size, [&](const uint8_t *p, size_t n) {
        while (n > 0) {
            size_t room = lines.space_left();
            if (room == 0) __builtin_trap();  // a full buffer always holds a line
            size_t k = n < room ? n : room;
            std::memcpy(lines.space(), p, k);
            lines.commit(k);
            p += k;
            n -= k;
            while (size_t len = lines.take(line, sizeof line))
                check_line(line, len);
        }
    });
    lines.end_input();
    while (size_t len = lines.take(line, sizeof line))
        check_line(line, len);

    // The same bytes as a command file.
    FILE *in = fmemopen(const_cast<uint8_t *>(data), size, "r");
    if (in != nullptr && size > 0) {
        PlaybackHooks hooks = {no_send, no_pause, nullptr};
        play_commands(in, matfuzz::null_stream(), hooks);
    }
    if (in != nullptr) std::fclose(in);
    return 0;
}
