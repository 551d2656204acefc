// Small helpers shared by the fuzz harnesses.
#ifndef MAT_FUZZ_INPUT_H
#define MAT_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace matfuzz {

// A stream that swallows everything, for cores that print.
inline FILE *null_stream() {
    static FILE *f = std::fopen("/dev/null", "w");
    return f;
}

// Splits the input into chunks of sizes its own bytes choose, so that a core fed in pieces meets
// every way a read can cut the stream: the first byte of each chunk also sets its length (1 to
// 64), and stays part of it, so a seed reads as it is.
template <class Fn>
void in_chunks(const uint8_t *data, size_t size, Fn fn) {
    while (size > 0) {
        size_t n = data[0] % 64 + 1;
        if (n > size) n = size;
        fn(data, n);
        data += n;
        size -= n;
    }
}

// Feeds the whole input to a core that takes text in pieces (feed(const char *, size_t), then
// finish()), in the chunks in_chunks cuts.
template <class Core>
void feed_text(Core &core, const uint8_t *data, size_t size) {
    in_chunks(data, size,
              [&](const uint8_t *p, size_t n) { core.feed(reinterpret_cast<const char *>(p), n); });
    core.finish();
}

}  // namespace matfuzz

#endif
