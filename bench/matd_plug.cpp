// From plug to the first image in matd, in a private /dev with simulated mats at 230400 baud:
// 1, 4 and 8 mats plugged at once, with and without a silent device plugged just before them.
// Each mat's time runs from its own plug (its /dev link in place) to the first GET /api/mats
// that counts an image of it (polled every 20 ms). Not a test: it prints figures. Needs root
// (mount namespace). Usage: matd_plug [runs per case, default 3]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "matd_harness.h"
#include "portscout_harness.h"
#include "private_dev.h"

namespace {

using matdtest::json;

// Seconds from each mat's plug to its first image; empty when one did not come within 60 s.
std::vector<double> one_run(int n_mats, bool silent) {
    testsupport::PrivateDev dev;
    if (!dev.ok()) {
        std::fprintf(stderr, "no private /dev: %s\n", dev.skip_reason().c_str());
        std::exit(1);
    }
    matdtest::Matd matd;
    std::unique_ptr<pstest::Mat> quiet;
    if (silent) {
        quiet = std::make_unique<pstest::Mat>("ttyACM9", std::vector<std::string>{"--silent"});
        usleep(300000);
    }
    std::vector<std::unique_ptr<pstest::Mat>> mats;
    std::vector<double> plugged, first(static_cast<size_t>(n_mats), -1);
    for (int i = 0; i < n_mats; ++i) {
        mats.push_back(std::make_unique<pstest::Mat>(
            "ttyACM" + std::to_string(i),
            std::vector<std::string>{"--baud", "230400", "--seed", std::to_string(i + 1)}));
        plugged.push_back(matdtest::seconds_now());
    }
    const double end = matdtest::seconds_now() + 60;
    int left = n_mats;
    while (left > 0 && matdtest::seconds_now() < end) {
        json all = matdtest::http(matd.port(), "GET", "/api/mats").j();
        const double t = matdtest::seconds_now();
        if (all.is_object())
            for (const auto &m : all["mats"]) {
                std::string name = m["name"];
                if (name.rfind("ttyACM", 0) != 0 || name == "ttyACM9") continue;
                size_t i = std::stoul(name.substr(6));
                if (i < first.size() && first[i] < 0 && m["images"].get<uint64_t>() > 0) {
                    first[i] = t - plugged[i];
                    --left;
                }
            }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (left > 0) return {};
    return first;
}

}  // namespace

int main(int argc, char **argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    std::printf("plug to first image in matd, s (%d runs per case; median and worst of all mats)\n",
                runs);
    for (bool silent : {false, true})
        for (int n : {1, 4, 8}) {
            std::vector<double> all;
            for (int r = 0; r < runs; ++r) {
                auto v = one_run(n, silent);
                if (v.empty()) {
                    std::printf("%d mats%s: a mat gave no image within 60 s\n", n,
                                silent ? " + silent device" : "");
                    return 1;
                }
                all.insert(all.end(), v.begin(), v.end());
            }
            std::sort(all.begin(), all.end());
            std::printf("%d mat%s%-17s median %.2f  worst %.2f\n", n, n == 1 ? " " : "s",
                        silent ? " + silent device" : "", all[all.size() / 2], all.back());
        }
    return 0;
}
