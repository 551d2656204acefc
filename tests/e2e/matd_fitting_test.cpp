// matd's fitting records as a process: they outlive a restart and a kill -9 in the middle of a
// run of writes (every write that was answered is there afterwards), and matd --backup copies
// them from the running matd into a file another matd can start on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>
#include <thread>

#include "matd_harness.h"
#include "private_dev.h"

namespace {

using matdtest::http;
using matdtest::json;
using matdtest::Matd;
using testsupport::TempDir;

// Every rider by id: its name.
std::map<int64_t, std::string> riders(uint16_t port) {
    auto r = http(port, "GET", "/api/riders");
    EXPECT_EQ(r.status, 200) << r.body;
    std::map<int64_t, std::string> out;
    const json all = r.j();
    for (const json &j : all["riders"])
        out[j["id"].get<int64_t>()] = j["name"].get<std::string>();
    return out;
}

TEST(MatdFittings, RecordsOutliveARestartAndAKillDuringWrites) {
    PRIVATE_DEV_OR_SKIP(dev);
    TempDir tmp;
    const std::vector<std::string> opts{"--state-dir", tmp.file("state")};
    std::map<int64_t, std::string> acked;
    int64_t fitting = 0, saddle = 0;
    {
        Matd matd(opts);
        auto s = http(matd.port(), "POST", "/api/saddles", R"({"make":"A","size":"17"})");
        ASSERT_EQ(s.status, 201) << s.body;
        saddle = s.j()["id"];
        auto first = http(matd.port(), "POST", "/api/riders", R"({"name":"Lisa","weight_kg":62})");
        ASSERT_EQ(first.status, 201) << first.body;
        acked[first.j()["id"]] = "Lisa";
        json fb{{"date", "2026-12-19"}, {"rider_id", first.j()["id"]}, {"saddles", {saddle}}};
        auto f = http(matd.port(), "POST", "/api/fittings", fb.dump());
        ASSERT_EQ(f.status, 201) << f.body;
        fitting = f.j()["id"];
    }
    {
        Matd matd(opts);  // after a clean end
        EXPECT_EQ(riders(matd.port()), acked);
        // Writes one after the other until matd is killed; each answered one is kept.
        std::mutex m;
        std::atomic<bool> stop{false};
        std::thread writer([&] {
            for (int i = 0; !stop; ++i) {
                std::string name = "rider " + std::to_string(i);
                auto r = http(matd.port(), "POST", "/api/riders", json{{"name", name}}.dump());
                if (r.status != 201) break;
                std::lock_guard<std::mutex> l(m);
                acked[r.j()["id"]] = name;
            }
        });
        for (int waited = 0; waited < 600; ++waited) {
            {
                std::lock_guard<std::mutex> l(m);
                if (acked.size() >= 60) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        matd.proc().signal(SIGKILL);
        stop = true;
        writer.join();
        auto status = matd.proc().wait(20);
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(testsupport::killed_by(*status, SIGKILL));
        ASSERT_GE(acked.size(), 60u);
    }
    Matd matd(opts);
    std::map<int64_t, std::string> now = riders(matd.port());
    for (const auto &[id, name] : acked)
        EXPECT_EQ(now[id], name) << "rider " << id << " was acknowledged and is lost";
    // A write in flight at the kill is there whole or not at all.
    EXPECT_LE(now.size(), acked.size() + 1);
    for (const auto &[id, name] : now)
        if (!acked.count(id)) {
            EXPECT_EQ(name.rfind("rider ", 0), 0u) << name;
        }
    auto f = http(matd.port(), "GET", "/api/fittings/" + std::to_string(fitting));
    ASSERT_EQ(f.status, 200) << f.body;
    EXPECT_EQ(f.j()["saddles"], json::array({saddle}));

    // A backup of the running matd's records is a state another matd starts on.
    ASSERT_EQ(mkdir(tmp.file("restored").c_str(), 0755), 0);
    testsupport::Process backup({testsupport::bin("matd"), "--state-dir", tmp.file("state"),
                                 "--backup", tmp.file("restored/matd.db")});
    auto st = backup.wait(30);
    ASSERT_TRUE(st.has_value());
    EXPECT_TRUE(testsupport::exited_with(*st, 0)) << backup.err();
    testsupport::Process again({testsupport::bin("matd"), "--state-dir", tmp.file("state"),
                                "--backup", tmp.file("restored/matd.db")});
    st = again.wait(30);
    ASSERT_TRUE(st.has_value());
    EXPECT_TRUE(testsupport::exited_with(*st, 1));  // never over an existing file
    EXPECT_NE(again.err().find("exists already"), std::string::npos) << again.err();
    Matd restored({"--state-dir", tmp.file("restored")});
    EXPECT_EQ(riders(restored.port()), now);
}

}  // namespace
