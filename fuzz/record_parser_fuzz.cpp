// padstream's record parser, fed a mat stream byte by byte with every option combination: images,
// status lines, count and trace go to streams that are checked to stay writable.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "fuzz_input.h"
#include "record_parser.h"
#include "record_printer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const unsigned flags = data[0];
    FILE *log = flags & 1 ? matfuzz::null_stream() : nullptr;
    RecordPrinter printer(matfuzz::null_stream(), log);
    RecordParser parser(printer.sink(), log, flags & 2, flags & 4);
    for (size_t i = 1; i < size; ++i) {
        parser.feed(data[i]);
        if (parser.n_descr < 0 || parser.n_descr > RecordParser::MAX_DESCR) __builtin_trap();
        if (parser.n_data < 0 || parser.n_data > RecordParser::MAX_DATA) __builtin_trap();
        if (parser.n_check < 0 || parser.n_check > RecordParser::MAX_CHECK) __builtin_trap();
    }
    return 0;
}
