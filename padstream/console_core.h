// Operator console pieces that make no system call: line splitting of typed input, the exec
// pattern, the raw display of device bytes and the playback of command files.
#ifndef PADSTREAM_CONSOLE_CORE_H
#define PADSTREAM_CONSOLE_CORE_H

#include <cstddef>
#include <cstdio>

// The console's texts and the command lines it acts on.
#define TXT_INTERACT "interact\n"
#define TXT_CANT_OPEN_CMDS "Can't open '%s'\n"
#define TXT_SEND_INCOMPLETE "Command to the mat not sent completely: %zu of %zu bytes written.\n"
#define CMD_QUIT "quit\n"
#define CMD_VERSION "version\n"
#define CMD_STOP "stop\n"
#define CMD_RUN "run\n"

// Longest command line, line feed included; a buffer for one needs one more byte.
constexpr size_t MAX_CMD_CHARS = 399;
constexpr size_t CMD_BUF_LEN = MAX_CMD_CHARS + 1;
// Longest command-file name of an exec line, and its buffer.
constexpr size_t MAX_FNAME_CHARS = 127;
constexpr size_t FNAME_BUF_LEN = MAX_FNAME_CHARS + 1;

// Cuts input bytes, fed as read(2) delivers them, into command lines: up to and including a line
// feed, at most MAX_CMD_CHARS characters; longer lines in MAX_CMD_CHARS pieces. A partial line is
// kept until its line feed arrives, or taken as it is once the input has ended.
// Fixed storage, no allocation, no library calls beyond memchr/memcpy/memmove: safe to use from a
// signal handler.
class LineSplitter {
  public:
    static constexpr size_t CAPACITY = 1024;

    // Where the next read may put its bytes, and how many fit (never 0 while has_line() is false).
    char *space() { return buf_ + len_; }
    size_t space_left() const { return CAPACITY - len_; }
    // n bytes have been placed at space().
    void commit(size_t n);

    void end_input() { ended_ = true; }
    bool ended() const { return ended_; }

    // Whether take() would yield a line now.
    bool has_line() const { return line_length() > 0; }
    // Moves the next line into out as a NUL-terminated string (out_size must be at least
    // CMD_BUF_LEN) and returns its length; 0 when no line is ready.
    size_t take(char *out, size_t out_size);

  private:
    size_t line_length() const;
    char buf_[CAPACITY] = {};
    size_t len_ = 0;
    bool ended_ = false;
};

// Matches a command line as sscanf(line, "exec %127s", name) would, yielding one item: "exec" at
// the very start, any white space (none included), then a word of non-blanks cut to its first
// MAX_FNAME_CHARS characters. On a match name (FNAME_BUF_LEN bytes) receives the word.
bool match_exec(const char *line, char *name);

// Shows one device byte as the interactive mode does: 0x20..0x7E and the line feed as
// themselves, every other byte as two lower-case hexadecimal digits.
void show_byte(FILE *out, unsigned char c);

// What the playback does with each line it plays: send it to the device, then wait; a wait that
// returns false ends the playback there.
struct PlaybackHooks {
    void (*send)(void *ctx, const char *line, size_t len);
    bool (*pause)(void *ctx);
    void *ctx;
};

// Plays a command file: reads it line by line into a buffer of its own (lines of at most
// MAX_CMD_CHARS characters, longer ones in pieces); a line whose first character is '#' is
// skipped; every other line, the empty one included, is written to shown, sent, then paused
// after. Ends at the end of the file, at a read failure or when a pause says so. Returns the
// number of lines played.
size_t play_commands(FILE *in, FILE *shown, const PlaybackHooks &hooks);

#endif
