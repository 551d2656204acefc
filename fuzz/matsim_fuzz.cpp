// matsim's command line (the input split at NUL bytes into arguments) and the command lines a
// reader writes to the simulated mat.
#include <getopt.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mat_stream.h"
#include "options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<std::string> args{"matsim"};
    std::string cur;
    for (size_t i = 0; i < size && args.size() < 32; ++i) {
        if (data[i] == 0) {
            args.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(static_cast<char>(data[i]));
        }
    }
    if (!cur.empty()) args.push_back(cur);
    std::vector<const char *> argv;
    for (const std::string &a : args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);
    matsim::Options opt;
    std::string error;
    optind = 0;  // a fresh getopt scan for each input
    opterr = 0;
    if (!matsim::parse_options(static_cast<int>(args.size()), argv.data(), opt, error) &&
        error.empty())
        __builtin_trap();  // a refusal always says why

    // The same bytes as what a reader types to the mat; the replies it queues stay bounded.
    matsim::MatConfig cfg;
    cfg.fast = true;
    matsim::MatStream mat(cfg);
    mat.feed_commands(data, size);
    std::vector<uint8_t> out;
    for (int i = 0; i < 8 && mat.next_unit(0.0, out); ++i) {
    }
    return 0;
}
