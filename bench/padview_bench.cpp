// Throughput of padview's per-image work: parsing padstream text, and parsing plus tare,
// metrics and drawing the terminal frame. One image at 25 per second is the live rate; the
// target is at least 100 times that on one core.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "ansi_render.h"
#include "stream_parser.h"
#include "viewer.h"

using namespace padview;

namespace {

// A moving load like a rider's: two seat-bone peaks that sway a little from image to image.
std::string make_input(int frames, bool b_layout) {
    std::string s;
    for (int k = 0; k < frames; ++k) {
        // Goes 2 rows either way and repeats after about 44 images (2 * pi * 7).
        double sway = 2.0 * std::sin(k / 7.0);
        for (int i = 0; i < CELLS; ++i) {
            int r = i / COLS, c = i % COLS;
            // The peaks lie near row 18 in columns 4 and 11. The sway enters with opposite signs,
            // so one peak moves down the rows while the other moves up.
            double d1 = (r - 18 - sway) * (r - 18 - sway) / 12.0 + (c - 4) * (c - 4) / 3.0;
            double d2 = (r - 18 + sway) * (r - 18 + sway) / 12.0 + (c - 11) * (c - 11) / 3.0;
            // The last term adds 0 to 6 and changes with k, so cells far from the load differ
            // between images too. In the first image, row 18, column 4 gets 900 plus that term:
            // the other peak adds far less than 1 there.
            int v = static_cast<int>(900 * std::exp(-d1) + 800 * std::exp(-d2)) + (i * 13 + k) % 7;
            s += std::to_string(v);
            // Layout B ends each row with a newline and each image with an empty line; otherwise
            // an image is one line.
            if (b_layout)
                s += (i + 1) % COLS == 0 ? "\n" : ",";
            else
                s += i + 1 == CELLS ? "\n" : ",";
        }
        if (b_layout) s += "\n";
    }
    return s;
}

struct Count : StreamParser::Sink {
    uint64_t frames = 0;
    void on_frame(const ParsedFrame &) override { ++frames; }
    void on_status(std::string_view) override {}
    void on_meta(std::string_view, std::string_view) override {}
    void on_skip(SkipReason) override {}
};

void BM_Parse(benchmark::State &state) {
    const bool b = state.range(0) != 0;
    const std::string input = make_input(500, b);
    uint64_t frames = 0;
    for (auto _ : state) {
        Count sink;
        StreamParser p(sink);
        // The pieces end wherever 4096 bytes fall, so a number may be split between two calls and
        // the parser has to carry it over.
        for (size_t off = 0; off < input.size(); off += 4096)
            p.feed(input.data() + off, std::min<size_t>(4096, input.size() - off));
        p.finish();
        frames += sink.frames;
        benchmark::DoNotOptimize(sink.frames);
    }
    // Images summed over the passes, divided by the measured time. The target of 100 times the
    // live 25 per second means at least 2500.
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_Parse)->Arg(0)->Arg(1)->ArgNames({"b_layout"});

// Parse, tare, metrics, trail and one complete terminal frame per image.
struct Draw : StreamParser::Sink {
    Viewer viewer;
    std::string out;
    uint64_t frames = 0, bytes = 0, now = 0;
    explicit Draw(const ViewerOptions &o) : viewer(o) { out.reserve(1 << 16); }
    void on_frame(const ParsedFrame &f) override {
        // A counted clock instead of the real one: 25 images make one million, and the times are
        // the same in each pass.
        now += 40000;
        viewer.add_frame(f, now);
        // Emptied before each render, so that bytes grows by the size of one frame.
        out.clear();
        viewer.render(out, now);
        bytes += out.size();
        ++frames;
    }
    void on_status(std::string_view) override {}
    void on_meta(std::string_view, std::string_view) override {}
    void on_skip(SkipReason) override {}
};

void BM_ParseAndDraw(benchmark::State &state) {
    const std::string input = make_input(500, false);
    ViewerOptions o;
    o.colors = state.range(0) != 0 ? ColorMode::TRUECOLOR : ColorMode::PALETTE_256;
    o.tare = 5;
    uint64_t frames = 0, bytes = 0;
    for (auto _ : state) {
        // A new viewer for each pass, so that no state carries over from the pass before.
        Draw sink(o);
        StreamParser p(sink);
        for (size_t off = 0; off < input.size(); off += 4096)
            p.feed(input.data() + off, std::min<size_t>(4096, input.size() - off));
        p.finish();
        frames += sink.frames;
        bytes += sink.bytes;
    }
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    state.counters["bytes_per_frame"] = static_cast<double>(bytes) / static_cast<double>(frames);
}
BENCHMARK(BM_ParseAndDraw)->Arg(1)->Arg(0)->ArgNames({"truecolor"});

}  // namespace

BENCHMARK_MAIN();
