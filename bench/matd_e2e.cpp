// matd end to end, in a private /dev with simulated mats at 230400 baud and 25 images/s:
//  1. CPU of matd per mat (1 and 4 mats, one streaming client each), from /proc over a window;
//  2. the delay from matd taking an image off padstream's pty to a client receiving it
//     (median and 99th percentile over every image of every client);
//  3. 4 mats x 20 clients: images lost by clients that keep up.
// Not a test: it prints figures. Needs root (mount namespace). Usage: matd_e2e [seconds]
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "matd_harness.h"
#include "portscout_harness.h"
#include "proc_cpu.h"

namespace {

using matdtest::json;

uint64_t wall_us() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return static_cast<uint64_t>(tv.tv_sec) * 1000000u + static_cast<uint64_t>(tv.tv_usec);
}

struct Run {
    std::unique_ptr<matdtest::Matd> matd;
    std::vector<std::unique_ptr<pstest::Mat>> mats;
};

bool start(Run &r, int mats) {
    r.matd = std::make_unique<matdtest::Matd>();
    for (int i = 0; i < mats; ++i)
        r.mats.push_back(std::make_unique<pstest::Mat>(
            "ttyACM" + std::to_string(i),
            std::vector<std::string>{"--baud", "230400", "--seed", std::to_string(i + 1)}));
    for (int i = 0; i < mats; ++i) {
        json m = r.matd->wait_mat(
            "ttyACM" + std::to_string(i),
            [](const json &j) { return j.is_object() && j["state"] == "streaming"; }, 90);
        if (!m.is_object() || m["state"] != "streaming") return false;
    }
    return true;
}

struct ClientResult {
    uint64_t images = 0, lost = 0;
    std::vector<double> delays_ms;
};

// clients per mat, each reading its mat's stream for seconds.
std::vector<ClientResult> read_clients(Run &r, int mats, int clients, double seconds) {
    std::vector<ClientResult> res(static_cast<size_t>(mats * clients));
    std::vector<std::thread> th;
    for (int m = 0; m < mats; ++m)
        for (int c = 0; c < clients; ++c)
            th.emplace_back([&, m, c] {
                ClientResult &out = res[static_cast<size_t>(m * clients + c)];
                matdtest::EventStream s(r.matd->port(),
                                        "/api/mats/ttyACM" + std::to_string(m) + "/stream");
                auto end =
                    std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
                uint64_t prev = 0;
                bool first = true;
                while (std::chrono::steady_clock::now() < end) {
                    auto e = s.next_of("image", 5);
                    if (!e) break;
                    uint64_t now = wall_us();
                    json j = json::parse(e->data);
                    uint64_t seq = j["seq"], t = j["time_us"];
                    if (first) {  // the latest image comes at once on connecting: no delay figure
                        first = false;
                        prev = seq;
                        continue;
                    }
                    if (seq > prev + 1) out.lost += seq - prev - 1;
                    prev = seq;
                    ++out.images;
                    out.delays_ms.push_back(static_cast<double>(now - t) / 1000.0);
                }
            });
    for (auto &t : th)
        t.join();
    return res;
}

double pct(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

}  // namespace

int main(int argc, char **argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 10;
    testsupport::PrivateDev dev;
    if (!dev.ok()) {
        fprintf(stderr, "matd_e2e: no private /dev: %s\n", dev.skip_reason().c_str());
        return 1;
    }
    printf("matd end to end, simulated mats at 230400 baud, 25 images/s, %.0f s per figure\n",
           seconds);
    double per_mat[2] = {0, 0};
    int mat_counts[2] = {1, 4};
    for (int k = 0; k < 2; ++k) {
        Run r;
        if (!start(r, mat_counts[k])) return fprintf(stderr, "mats did not stream\n"), 1;
        int pid = r.matd->proc().pid();
        double c0 = cpu_s(pid);
        auto t0 = std::chrono::steady_clock::now();
        auto res = read_clients(r, mat_counts[k], 1, seconds);
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        double cpu = (cpu_s(pid) - c0) / wall * 100;
        per_mat[k] = cpu / mat_counts[k];
        uint64_t imgs = 0;
        for (auto &c : res)
            imgs += c.images;
        printf(
            "  %d mat(s), 1 client each: matd CPU %.2f %% of a core (%.2f %% per mat), %.1f "
            "images/s per mat\n",
            mat_counts[k], cpu, per_mat[k], static_cast<double>(imgs) / wall / mat_counts[k]);
    }
    printf("  per-mat CPU, 4 mats / 1 mat: %.2f\n", per_mat[0] > 0 ? per_mat[1] / per_mat[0] : 0);

    Run r;
    if (!start(r, 4)) return fprintf(stderr, "mats did not stream\n"), 1;
    int pid = r.matd->proc().pid();
    double c0 = cpu_s(pid);
    auto t0 = std::chrono::steady_clock::now();
    auto res = read_clients(r, 4, 20, seconds);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double cpu = (cpu_s(pid) - c0) / wall * 100;
    uint64_t imgs = 0, lost = 0;
    std::vector<double> delays;
    for (auto &c : res) {
        imgs += c.images;
        lost += c.lost;
        delays.insert(delays.end(), c.delays_ms.begin(), c.delays_ms.end());
    }
    printf("  4 mats x 20 clients: %llu images received, %llu lost; matd CPU %.2f %% of a core\n",
           static_cast<unsigned long long>(imgs), static_cast<unsigned long long>(lost), cpu);
    printf("  delay matd -> client: median %.3f ms, p99 %.3f ms (%zu images)\n", pct(delays, 0.5),
           pct(delays, 0.99), delays.size());
    return lost == 0 ? 0 : 1;
}
