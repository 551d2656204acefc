// The broker's scale: N boards x 2 mats -> one mosquitto -> a fleet matd with streaming clients.
// Each board is a generator publishing what a board's matd publishes (its status and mats
// retained, each mat's metrics 5 times a second, a recording event a second at QoS 1); the
// mats of the first two boards also publish every image, 25 a second. Two event-stream clients
// watch each of those mats at the fleet, one more its mat list. Measured over a window:
//   the broker's and the fleet matd's CPU (% of one core, from /proc), per board;
//   the delay from a board taking an image (its time_us) to a fleet client receiving it
//     (median and 99th percentile);
//   QoS 1 events published and received by a subscriber (none may be lost).
// Not a test: it prints figures. Usage: mqtt_fleet [seconds per N (default 10)] [N ...]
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
#include "mqtt_broker.h"
#include "proc_cpu.h"

namespace {

using matdtest::json;
using mqtttest::Broker;
using mqtttest::Tap;

uint64_t wall_us() {
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

std::string state_json(const std::string &mat) {
    return json{{"name", mat},          {"type", "MT_SAT_1"},   {"speed", 230400},
                {"protocol", "binary"}, {"state", "streaming"}, {"reason", nullptr},
                {"unit", "raw"}}
        .dump();
}

void run(int boards, double seconds) {
    Broker b;
    matdtest::Matd fleet({"--fleet", "mqtt://viewer@127.0.0.1:" + std::to_string(b.port()),
                          "--mqtt-password-file", b.password_file("viewer")});
    Tap events(b, "viewer", "bench-events");
    events.connected(10);
    events.subscribe("mattools/v1/+/recordings");
    std::vector<std::unique_ptr<Tap>> gens;
    const char *mats[] = {"ttyACM0", "ttyACM1"};
    for (int i = 0; i < boards; ++i) {
        gens.push_back(std::make_unique<Tap>(b, "board", "board" + std::to_string(i)));
        gens.back()->connected(10);
        std::string base = "mattools/v1/board" + std::to_string(i);
        gens.back()->publish(base + "/status", R"({"state":"online"})", 1, true);
        for (const char *m : mats)
            gens.back()->publish(base + "/mats/" + m + "/state", state_json(m), 1, true);
    }
    const int imaged_boards = std::min(boards, 2);
    std::atomic<bool> stop{false}, measuring{false};
    std::atomic<uint64_t> events_sent{0};
    std::thread gen([&] {
        std::vector<int> vals(448);
        uint64_t tick = 0;
        auto next = std::chrono::steady_clock::now();
        while (!stop) {
            ++tick;
            for (int i = 0; i < boards; ++i) {
                std::string base = "mattools/v1/board" + std::to_string(i);
                for (const char *m : mats) {
                    for (size_t k = 0; k < vals.size(); ++k)
                        vals[k] = static_cast<int>((k * 7 + tick) % 400);
                    json img{{"mat", m},
                             {"seq", tick},
                             {"time_us", wall_us()},
                             {"rows", 28},
                             {"cols", 16},
                             {"unit", "raw"},
                             {"values", vals},
                             {"metrics", json::object()}};
                    if (i < imaged_boards)
                        gens[static_cast<size_t>(i)]->publish(base + "/mats/" + m + "/image",
                                                              img.dump(), 0);
                    if (tick % 5 == 0)
                        gens[static_cast<size_t>(i)]->publish(base + "/mats/" + m + "/metrics",
                                                              json{{"mat", m},
                                                                   {"seq", tick},
                                                                   {"time_us", wall_us()},
                                                                   {"metrics", json::object()}}
                                                                  .dump(),
                                                              0);
                }
                if (tick % 25 == static_cast<uint64_t>(i % 25) && measuring) {
                    gens[static_cast<size_t>(i)]->publish(
                        base + "/recordings",
                        json{{"event", "finished"}, {"id", std::to_string(tick)}}.dump(), 1);
                    ++events_sent;
                }
            }
            next += std::chrono::milliseconds(40);
            std::this_thread::sleep_until(next);
        }
    });
    // The fleet's clients.
    std::mutex mu;
    std::vector<double> delays_ms;
    std::vector<std::thread> clients;
    for (int i = 0; i < imaged_boards; ++i)
        for (const char *m : mats)
            for (int c = 0; c < 2; ++c)
                clients.emplace_back([&, i, m] {
                    std::string target =
                        "/api/mats/board" + std::to_string(i) + "%2F" + m + "/stream";
                    std::unique_ptr<matdtest::EventStream> s;
                    while (!stop) {
                        if (!s || s->status() != 200) {
                            s = std::make_unique<matdtest::EventStream>(fleet.port(), target);
                            if (s->status() != 200) {
                                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                                continue;
                            }
                        }
                        auto ev = s->next_of("image", 1);
                        if (!ev) continue;
                        uint64_t now = wall_us();
                        json j = json::parse(ev->data, nullptr, false);
                        if (!measuring || !j.is_object()) continue;
                        double d = static_cast<double>(now - j.value("time_us", now)) / 1000.0;
                        std::lock_guard<std::mutex> l(mu);
                        delays_ms.push_back(d);
                    }
                });
    clients.emplace_back([&] {
        matdtest::EventStream s(fleet.port(), "/api/stream");
        while (!stop)
            s.next(1);
    });
    std::this_thread::sleep_for(std::chrono::seconds(3));  // every board and client in place
    events.clear();
    double b0 = cpu_s(b.pid()), f0 = cpu_s(fleet.proc().pid());
    auto t0 = std::chrono::steady_clock::now();
    measuring = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    measuring = false;
    double span = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double bcpu = cpu_s(b.pid()) - b0, fcpu = cpu_s(fleet.proc().pid()) - f0;
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the last events arrive
    size_t got_events = events.messages("mattools/v1/board0/recordings").size();
    for (int i = 1; i < boards; ++i)
        got_events +=
            events.messages("mattools/v1/board" + std::to_string(i) + "/recordings").size();
    stop = true;
    gen.join();
    for (auto &t : clients)
        t.join();
    json boards_now = matdtest::http(fleet.port(), "GET", "/api/boards").j();
    printf(
        "%3d boards (%3d mats): broker %5.1f %% CPU (%.2f %%/board), fleet matd %5.1f %% CPU "
        "(%.2f %%/board); image delay median %.1f ms, p99 %.1f ms over %zu images; QoS 1 "
        "events %llu sent, %zu received; fleet lists %zu boards\n",
        boards, 2 * boards, 100 * bcpu / span, 100 * bcpu / span / boards, 100 * fcpu / span,
        100 * fcpu / span / boards, percentile(delays_ms, 0.5), percentile(delays_ms, 0.99),
        delays_ms.size(), static_cast<unsigned long long>(events_sent.load()), got_events,
        boards_now["boards"].size());
    fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
    double seconds = argc > 1 ? atof(argv[1]) : 10;
    std::vector<int> ns;
    for (int i = 2; i < argc; ++i)
        ns.push_back(atoi(argv[i]));
    if (ns.empty()) ns = {5, 20, 50};
    for (int n : ns)
        run(n, seconds);
    return 0;
}
