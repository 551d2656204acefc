// matd's fitting records as a process: they outlive a restart and a kill -9 in the middle of a
// run of writes (every write that was answered is there afterwards, the file sound), a full disk
// (a real small one) refuses with a clear error and corrupts nothing, and matd --backup copies
// them from the running matd into a file another matd can start on. A ride on a simulated mat:
// earlier files imported once, segments marked by taps, the fitting's archive, a deletion.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>

#include "eventually.h"
#include "files.h"
#include "matd_harness.h"
#include "portscout_harness.h"
#include "private_dev.h"
#include "sqlite_db.h"

namespace {

using matdtest::http;
using matdtest::json;
using matdtest::Matd;
using matdtest::streaming;
using pstest::Mat;
using testsupport::TempDir;

std::vector<std::string> list_dir(const std::string &path) {
    std::vector<std::string> out;
    if (DIR *d = opendir(path.c_str())) {
        for (dirent *e; (e = readdir(d)) != nullptr;)
            out.push_back(e->d_name);
        closedir(d);
    }
    return out;
}

// PRAGMA integrity_check of the database file at path: "ok" when it is sound.
std::string integrity(const std::string &path) {
    matd::Db db;
    std::string error;
    if (!db.open(path, SQLITE_OPEN_READWRITE, error)) return error;
    matd::Stmt check(db, "PRAGMA integrity_check");
    return check.step() == SQLITE_ROW ? check.column_text(0) : db.message();
}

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
    EXPECT_EQ(integrity(tmp.file("state/matd.db")), "ok");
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

TEST(MatdFittings, AFullDiskIsAClearErrorAndCorruptsNothing) {
    PRIVATE_DEV_OR_SKIP(dev);
    TempDir tmp;
    const std::string state = tmp.file("state");
    ASSERT_EQ(mkdir(state.c_str(), 0755), 0);
    // A disk of 384 KB in the test's own mount namespace: the database and a few dozen riders.
    if (mount("tmpfs", state.c_str(), "tmpfs", 0, "size=384k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs: " << strerror(errno);
    struct Unmount {
        std::string at;
        ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{state};
    std::map<int64_t, std::string> acked;
    {
        Matd matd({"--state-dir", state});
        matdtest::HttpResult r;
        for (int i = 0; i < 2000; ++i) {
            std::string name = "rider " + std::to_string(i);
            r = http(matd.port(), "POST", "/api/riders",
                     json{{"name", name}, {"notes", std::string(4000, 'n')}}.dump());
            if (r.status != 201) break;
            acked[r.j()["id"]] = name;
        }
        ASSERT_EQ(r.status, 507) << r.body;
        EXPECT_NE(r.j()["error"].get<std::string>().find("disk is full"), std::string::npos);
        EXPECT_GT(acked.size(), 5u);
        // Reads go on; a small change may still fit or is refused the same way.
        EXPECT_EQ(riders(matd.port()), acked);
        auto small =
            http(matd.port(), "PATCH", "/api/riders/" + std::to_string(acked.begin()->first),
                 R"({"notes":null})");
        EXPECT_TRUE(small.status == 200 || small.status == 507) << small.body;
    }
    Matd again({"--state-dir", state});  // on the still full disk
    EXPECT_EQ(riders(again.port()).size(), acked.size());
    EXPECT_EQ(integrity(state + "/matd.db"), "ok");
}

TEST(MatdFittings, ARideIsImportedMarkedExportedAndDeleted) {
    PRIVATE_DEV_OR_SKIP(dev);
    TempDir tmp;
    const std::string rec = tmp.file("rec"), state = tmp.file("state");
    ASSERT_EQ(mkdir(rec.c_str(), 0755), 0);
    // A file of an earlier run, made before the database knew recordings.
    const std::string earlier = "ttyACM0-20261218T100000Z";
    ASSERT_TRUE(testsupport::write_file(rec + "/" + earlier + ".csv",
                                        "#start=2026-12-18T10:00:00Z\n#mat=ttyACM0\n"));
    const std::vector<std::string> opts{"--state-dir", state, "--record-dir", rec};
    std::string id;
    {
        Matd matd(opts);
        EXPECT_TRUE(matd.wait_log("recordings index: 1 recording from", 30)) << matd.log();
        Mat m("ttyACM0", {"--baud", "230400"});
        ASSERT_TRUE(streaming(matd.wait_mat("ttyACM0", streaming, 90))) << matd.log();
        const std::string tap = "/api/mats/ttyACM0/segment";
        EXPECT_EQ(http(matd.port(), "POST", tap, R"({"label":"walk"})").status, 409);
        auto start = http(matd.port(), "POST", "/api/mats/ttyACM0/recording",
                          R"({"action":"start","name":"A"})");
        ASSERT_EQ(start.status, 200) << start.body;
        id = start.j()["id"];
        auto images = [&](uint64_t n) {
            return testsupport::eventually(
                [&] {
                    return http(matd.port(), "GET", "/api/recordings/" + id).j()["images"] >= n;
                },
                30);
        };
        ASSERT_TRUE(images(10));
        auto walk = http(matd.port(), "POST", tap, R"({"label":"walk"})");
        ASSERT_EQ(walk.status, 200) << walk.body;
        EXPECT_EQ(walk.j()["closed"], nullptr);
        EXPECT_EQ(walk.j()["open"]["recording"], id);
        double walk_from = walk.j()["open"]["from_s"];
        EXPECT_GT(walk_from, 0);
        ASSERT_TRUE(images(30));
        auto trot = http(matd.port(), "POST", tap, R"({"label":"rising_trot"})");
        ASSERT_EQ(trot.status, 200) << trot.body;
        EXPECT_GT(trot.j()["closed"]["to_s"].get<double>(), walk_from);
        ASSERT_TRUE(images(50));
        EXPECT_EQ(http(matd.port(), "DELETE", "/api/recordings/" + id).status, 409);  // written
        auto stop =
            http(matd.port(), "POST", "/api/mats/ttyACM0/recording", R"({"action":"stop"})");
        ASSERT_EQ(stop.status, 200);

        // The stop closed the open segment at the recording's end.
        json one = http(matd.port(), "GET", "/api/recordings/" + id).j();
        ASSERT_EQ(one["segments"].size(), 2u) << one["segments"].dump();
        EXPECT_EQ(one["segments"][1]["label"], "rising_trot");
        EXPECT_DOUBLE_EQ(one["segments"][1]["to_s"].get<double>(), one["duration_s"].get<double>());
        EXPECT_EQ(one["fitting_id"], nullptr);

        auto rider = http(matd.port(), "POST", "/api/riders", R"({"name":"Lisa","weight_kg":62})");
        auto saddle = http(matd.port(), "POST", "/api/saddles", R"({"make":"A","weight_kg":12})");
        json fb{{"date", "2026-12-19"}, {"rider_id", rider.j()["id"]}};
        auto fitting = http(matd.port(), "POST", "/api/fittings", fb.dump());
        ASSERT_EQ(fitting.status, 201) << fitting.body;
        const std::string fit = "/api/fittings/" + fitting.j()["id"].dump();
        ASSERT_EQ(http(matd.port(), "POST", fit + "/recordings",
                       json{{"recording", id}, {"saddle_id", saddle.j()["id"]}}.dump())
                      .status,
                  200);
        EXPECT_EQ(http(matd.port(), "GET", "/api/recordings/" + id).j()["saddle_id"],
                  saddle.j()["id"]);

        auto archive = http(matd.port(), "GET", fit + "/export");
        ASSERT_EQ(archive.status, 200) << archive.body;
        EXPECT_EQ(archive.headers["content-type"], "application/gzip");
        ASSERT_GT(archive.body.size(), 100u);
        EXPECT_EQ(archive.body.substr(0, 2), "\x1f\x8b");
        // What it was built in is gone once sent.
        EXPECT_TRUE(testsupport::eventually(
            [&] {
                for (const std::string &e : list_dir(state))
                    if (e.rfind(".export-", 0) == 0) return false;
                return true;
            },
            10));

        const std::string content = testsupport::read_file(rec + "/" + id + ".csv");
        auto del = http(matd.port(), "DELETE", "/api/recordings/" + id);
        ASSERT_EQ(del.status, 200) << del.body;
        EXPECT_EQ(del.j()["moved_to"], "deleted/" + id + ".csv");
        EXPECT_EQ(testsupport::read_file(rec + "/deleted/" + id + ".csv"), content);
        EXPECT_EQ(http(matd.port(), "GET", "/api/recordings/" + id).status, 404);
        EXPECT_EQ(http(matd.port(), "GET", fit + "/recordings").j()["recordings"], json::array());
        EXPECT_EQ(http(matd.port(), "GET", "/api/recordings/" + id + "/segments").status, 404);
    }
    // The next start imports nothing again; the deleted one stays out of the list.
    Matd matd(opts);
    ASSERT_TRUE(testsupport::eventually(
        [&] { return http(matd.port(), "GET", "/api/recordings").j()["recordings"].size() == 1; },
        30));
    EXPECT_EQ(matd.log().find("recordings index:"), std::string::npos) << matd.log();
}

}  // namespace
