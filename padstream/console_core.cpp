#include "console_core.h"

#include <cstring>

void LineSplitter::commit(size_t n) {
    if (n > space_left()) n = space_left();
    len_ += n;
}

size_t LineSplitter::line_length() const {
    size_t window = len_ < MAX_CMD_CHARS ? len_ : MAX_CMD_CHARS;
    const void *lf = std::memchr(buf_, '\n', window);
    if (lf != nullptr) return static_cast<size_t>(static_cast<const char *>(lf) - buf_) + 1;
    if (len_ >= MAX_CMD_CHARS) return MAX_CMD_CHARS;
    if (ended_) return len_;
    return 0;
}

size_t LineSplitter::take(char *out, size_t out_size) {
    size_t n = line_length();
    if (n == 0 || out_size < n + 1) return 0;
    std::memcpy(out, buf_, n);
    out[n] = '\0';
    std::memmove(buf_, buf_ + n, len_ - n);
    len_ -= n;
    return n;
}

namespace {

// White space as the C locale's isspace() knows it, which is what a blank in a scanf format skips.
bool is_blank(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

bool match_exec(const char *line, char *name) {
    static const char WORD[] = "exec";
    if (std::strncmp(line, WORD, sizeof WORD - 1) != 0) return false;
    const char *p = line + sizeof WORD - 1;
    while (*p != '\0' && is_blank(static_cast<unsigned char>(*p)))
        ++p;
    if (*p == '\0') return false;
    size_t n = 0;
    while (p[n] != '\0' && !is_blank(static_cast<unsigned char>(p[n])) && n < MAX_FNAME_CHARS) {
        name[n] = p[n];
        ++n;
    }
    name[n] = '\0';
    return true;
}

void show_byte(FILE *out, unsigned char c) {
    if ((c >= 0x20 && c <= 0x7e) || c == '\n') {
        std::fputc(c, out);
    } else {
        std::fprintf(out, "%02x", c);
    }
}

namespace {

// Reads the next line of at most MAX_CMD_CHARS characters, line feed included, into line.
// Returns its length; 0 at the end of the file or on a read failure.
size_t read_line(FILE *in, char *line) {
    size_t n = 0;
    while (n < MAX_CMD_CHARS) {
        int c = std::getc(in);
        if (c == EOF) break;
        line[n++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    line[n] = '\0';
    return n;
}

}  // namespace

size_t play_commands(FILE *in, FILE *shown, const PlaybackHooks &hooks) {
    char line[CMD_BUF_LEN];
    size_t played = 0;
    for (;;) {
        size_t n = read_line(in, line);
        if (n == 0) break;
        if (line[0] == '#') continue;
        std::fwrite(line, 1, n, shown);
        hooks.send(hooks.ctx, line, n);
        ++played;
        if (!hooks.pause(hooks.ctx)) break;
    }
    return played;
}
