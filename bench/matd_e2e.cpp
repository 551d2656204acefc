// matd end to end, in a private /dev with simulated mats at 230400 baud and 25 images/s, side
// by side with its floor: a minimal forwarder (matd_floor_forwarder) that reads padstream's lines
// from a pty, parses the 448 numbers, makes the image event once and writes it to every client.
// In one run, for matd and for the floor:
//  1. CPU per mat (1 and 4 mats, one streaming client each), from /proc over a window;
//  2. 4 mats x 20 clients: CPU per image a client receives, images lost by clients that keep up;
//  3. the delay from the image's stamp to a client receiving it (median, 99th percentile);
// each of matd's as a ratio to the floor's. Then a small board's budget: portscout, 4
// padstreams and matd pinned to one core, 4 mats (not pinned, not counted) and 10 clients: the
// share of that core they use, matd's resident memory and the delay.
// Not a test: it prints figures. Needs root (mount namespace). Usage: matd_e2e [seconds]
#include <dirent.h>
#include <sched.h>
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
#include <string>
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

// The pids of pid's descendants (from /proc).
std::vector<int> descendants(int pid) {
    std::vector<std::pair<int, int>> parent;  // (pid, ppid)
    if (DIR *d = opendir("/proc")) {
        while (dirent *e = readdir(d)) {
            int p = std::atoi(e->d_name);
            if (p <= 0) continue;
            std::ifstream in("/proc/" + std::to_string(p) + "/stat");
            std::string st((std::istreambuf_iterator<char>(in)), {});
            if (st.rfind(')') == std::string::npos) continue;
            std::istringstream f(st.substr(st.rfind(')') + 2));
            std::string state;
            int ppid = 0;
            f >> state >> ppid;
            parent.emplace_back(p, ppid);
        }
        closedir(d);
    }
    std::vector<int> out{pid};
    for (size_t k = 0; k < out.size(); ++k)
        for (auto [p, pp] : parent)
            if (pp == out[k]) out.push_back(p);
    out.erase(out.begin());
    return out;
}

long status_kb(int pid, const char *key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string k;
    while (in >> k) {
        if (k == key) {
            long v = 0;
            in >> v;
            return v;
        }
    }
    return -1;
}

std::string mat_name(int i) {
    return "ttyACM" + std::to_string(i);
}

// matd, or the floor, with its mats.
struct Run {
    std::unique_ptr<matdtest::Matd> matd;
    std::unique_ptr<testsupport::Process> floor;
    std::vector<std::unique_ptr<pstest::Mat>> mats;
    uint16_t port = 0;
    int pid() { return matd ? matd->proc().pid() : floor->pid(); }
};

void add_mats(Run &r, int mats) {
    for (int i = 0; i < mats; ++i)
        r.mats.push_back(std::make_unique<pstest::Mat>(
            mat_name(i),
            std::vector<std::string>{"--baud", "230400", "--seed", std::to_string(i + 1)}));
}

// matd with mats streaming; with a cpu >= 0, matd and what it starts run on that core alone.
bool start_matd(Run &r, int mats, int cpu = -1) {
    cpu_set_t all;
    sched_getaffinity(0, sizeof all, &all);
    if (cpu >= 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        sched_setaffinity(0, sizeof one, &one);
    }
    r.matd = std::make_unique<matdtest::Matd>();
    sched_setaffinity(0, sizeof all, &all);
    r.port = r.matd->port();
    add_mats(r, mats);
    for (int i = 0; i < mats; ++i) {
        json m = r.matd->wait_mat(
            mat_name(i), [](const json &j) { return j.is_object() && j["state"] == "streaming"; },
            90);
        if (!m.is_object() || m["state"] != "streaming") return false;
    }
    return true;
}

// The floor forwarder with mats; true once an image of each came through.
bool start_floor(Run &r, int mats) {
    add_mats(r, mats);
    std::vector<std::string> argv{testsupport::bin("matd_floor_forwarder"),
                                  testsupport::bin("padstream"), "230400"};
    for (int i = 0; i < mats; ++i)
        argv.push_back(mat_name(i));
    r.floor = std::make_unique<testsupport::Process>(argv);
    if (!r.floor->wait_out_contains("\n", 20)) return false;
    r.port = static_cast<uint16_t>(std::atoi(r.floor->out().c_str() + 5));
    for (int i = 0; i < mats; ++i) {
        matdtest::EventStream s(r.port, "/api/mats/" + mat_name(i) + "/stream");
        if (!s.next_of("image", 30)) return false;
    }
    return true;
}

struct ClientResult {
    uint64_t images = 0, lost = 0;
    std::vector<double> delays_ms;
};

// clients per mat, each reading its mat's stream for seconds.
std::vector<ClientResult> read_clients(uint16_t port, int mats, int clients, double seconds) {
    std::vector<ClientResult> res(static_cast<size_t>(mats * clients));
    std::vector<std::thread> th;
    for (int m = 0; m < mats; ++m)
        for (int c = 0; c < clients; ++c)
            th.emplace_back([&, m, c] {
                ClientResult &out = res[static_cast<size_t>(m * clients + c)];
                matdtest::EventStream s(port, "/api/mats/" + mat_name(m) + "/stream");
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

// One window of clients reading: CPU of the pids (share of a core), what the clients got.
struct Figures {
    double cpu_pct = 0, cpu_s = 0, wall = 0;
    uint64_t images = 0, lost = 0;
    std::vector<double> delays;
};

Figures measure(Run &r, int mats, int clients, double seconds, bool with_children = false) {
    std::vector<int> pids{r.pid()};
    if (with_children)
        for (int p : descendants(r.pid()))
            pids.push_back(p);
    auto cpu_all = [&] {
        double t = 0;
        for (int p : pids)
            t += cpu_s(p);
        return t;
    };
    double c0 = cpu_all();
    auto t0 = std::chrono::steady_clock::now();
    auto res = read_clients(r.port, mats, clients, seconds);
    Figures f;
    f.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    f.cpu_s = cpu_all() - c0;
    f.cpu_pct = f.cpu_s / f.wall * 100;
    for (auto &c : res) {
        f.images += c.images;
        f.lost += c.lost;
        f.delays.insert(f.delays.end(), c.delays_ms.begin(), c.delays_ms.end());
    }
    return f;
}

double ratio(double a, double b) {
    return b > 0 ? a / b : 0;
}

}  // namespace

int main(int argc, char **argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 10;
    testsupport::PrivateDev dev;
    if (!dev.ok()) {
        fprintf(stderr, "matd_e2e: no private /dev: %s\n", dev.skip_reason().c_str());
        return 1;
    }
    printf(
        "matd end to end, simulated mats at 230400 baud, 25 images/s, %.0f s per figure;\n"
        "the floor: a forwarder that parses padstream's lines and writes each image's event\n\n",
        seconds);
    bool all_ok = true;
    struct Case {
        int mats, clients;
    };
    printf("%-22s %12s %12s %7s %16s %16s %7s\n", "", "matd % core", "floor % core", "ratio",
           "matd us/img", "floor us/img", "ratio");
    Figures last[2];
    for (Case c : {Case{1, 1}, Case{4, 1}, Case{4, 20}}) {
        Figures f[2];
        for (int k = 0; k < 2; ++k) {
            Run r;
            bool up = k == 0 ? start_matd(r, c.mats) : start_floor(r, c.mats);
            if (!up) return fprintf(stderr, "%s: mats did not stream\n", k ? "floor" : "matd"), 1;
            f[k] = measure(r, c.mats, c.clients, seconds);
        }
        // CPU per image a client received, in us.
        double per[2];
        for (int k = 0; k < 2; ++k)
            per[k] = f[k].images ? f[k].cpu_s * 1e6 / static_cast<double>(f[k].images) : 0;
        char label[64];
        snprintf(label, sizeof label, "%d mat(s) x %d client(s)", c.mats, c.clients);
        printf("%-22s %12.2f %12.2f %6.2fx %16.1f %16.1f %6.2fx\n", label, f[0].cpu_pct,
               f[1].cpu_pct, ratio(f[0].cpu_pct, f[1].cpu_pct), per[0], per[1],
               ratio(per[0], per[1]));
        if (c.clients == 1)
            printf("%-22s %12.2f %12.2f   per mat; %.1f / %.1f images/s per mat\n", "",
                   f[0].cpu_pct / c.mats, f[1].cpu_pct / c.mats,
                   static_cast<double>(f[0].images) / f[0].wall / c.mats,
                   static_cast<double>(f[1].images) / f[1].wall / c.mats);
        for (int k = 0; k < 2; ++k)
            if (f[k].lost) {
                printf("  %s: %llu images lost by clients\n", k ? "floor" : "matd",
                       static_cast<unsigned long long>(f[k].lost));
                all_ok = false;
            }
        last[0] = f[0];
        last[1] = f[1];
    }
    printf(
        "\n4 mats x 20 clients, delay stamp -> client: matd median %.3f ms, p99 %.3f ms; "
        "floor median %.3f ms, p99 %.3f ms (%zu / %zu images)\n",
        pct(last[0].delays, 0.5), pct(last[0].delays, 0.99), pct(last[1].delays, 0.5),
        pct(last[1].delays, 0.99), last[0].delays.size(), last[1].delays.size());
    printf("target: matd at most 1.5x its floor\n");

    // A small board: the chain without the mats on one core.
    cpu_set_t mine;
    sched_getaffinity(0, sizeof mine, &mine);
    int core = -1;
    for (int i = 0; i < CPU_SETSIZE; ++i)
        if (CPU_ISSET(i, &mine)) core = i;
    Run r;
    if (!start_matd(r, 4, core)) return fprintf(stderr, "board: mats did not stream\n"), 1;
    const size_t chain = descendants(r.pid()).size() + 1;
    Figures f = measure(r, 4, 10, seconds, true);
    printf(
        "\nsmall board: portscout, 4 padstreams, matd on core %d (%zu processes), 4 mats x 10 "
        "clients:\n  that core %.1f %% used by them; matd RSS %ld kB (peak %ld kB); delay "
        "stamp -> client median %.3f ms, p99 %.3f ms; %llu images, %llu lost\n",
        core, chain, f.cpu_pct, status_kb(r.pid(), "VmRSS:"), status_kb(r.pid(), "VmHWM:"),
        pct(f.delays, 0.5), pct(f.delays, 0.99), static_cast<unsigned long long>(f.images),
        static_cast<unsigned long long>(f.lost));
    return all_ok && f.lost == 0 ? 0 : 1;
}
