// Throughput of padstream's record parser from memory: a stream of images (and a few status
// records) as the simulated mat sends them, fed byte by byte, output to a null stream.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "hex_dump.h"
#include "image_generator.h"
#include "record_encoder.h"
#include "record_parser.h"
#include "record_printer.h"

namespace {

constexpr int IMAGES = 1000;

// With status_every 0 the test stops before the modulo, so no status record is added and nothing
// is divided by zero. With 100 a record follows images 100, 200 and so on up to 1000, which makes
// 10.
std::vector<std::uint8_t> make_stream(char kind, int status_every) {
    matsim::ImageGenerator gen(1);
    std::vector<std::uint8_t> s;
    for (int i = 0; i < IMAGES; i++) {
        matsim::append_image(s, kind, gen.frame(static_cast<std::uint64_t>(i)));
        if (status_every && (i + 1) % status_every == 0) matsim::append_status(s, "Bild OK");
    }
    s.push_back(0xFF);  // ends the last check field
    return s;
}

// Opened at the first call and then kept open, so the passes share one stream instead of opening
// the file again.
FILE *null_stream() {
    static FILE *fp = std::fopen("/dev/null", "w");
    return fp;
}

void run_parser(benchmark::State &state, char kind, bool log, bool not_null) {
    // Built before the timed loop, so generating and encoding the images does not count in the
    // result.
    const std::vector<std::uint8_t> stream = make_stream(kind, 100);
    FILE *out = null_stream();
    for (auto _ : state) {
        // A new printer and parser in each pass make the passes start alike; setting them up is
        // part of the measured time. The printer is declared first and so outlives the parser that
        // is given its sink.
        RecordPrinter printer(out, log ? out : nullptr);
        auto parser =
            std::make_unique<RecordParser>(printer.sink(), log ? out : nullptr, not_null, false);
        for (std::uint8_t c : stream)
            parser->feed(c);
        // Makes the compiler treat the counter as used, so it cannot drop the work behind it.
        benchmark::DoNotOptimize(parser->counter);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.size()));
    state.SetItemsProcessed(state.iterations() * IMAGES);  // images
}

void BM_ParserA(benchmark::State &state) {
    run_parser(state, 'A', false, false);
}
void BM_ParserB(benchmark::State &state) {
    run_parser(state, 'B', false, false);
}
void BM_ParserALog(benchmark::State &state) {
    run_parser(state, 'A', true, false);
}
void BM_ParserANotNull(benchmark::State &state) {
    run_parser(state, 'A', false, true);
}

void BM_HexDump(benchmark::State &state) {
    // No status records here, just the images and the closing byte.
    const std::vector<std::uint8_t> stream = make_stream('A', 0);
    for (auto _ : state) {
        HexDump dump(null_stream());
        for (std::uint8_t c : stream)
            dump.feed(c);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.size()));
    state.SetItemsProcessed(state.iterations() * IMAGES);
}

}  // namespace

BENCHMARK(BM_ParserA)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParserB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParserALog)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParserANotNull)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HexDump)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
