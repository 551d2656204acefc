// Driving a mat through matd: commands and their replies, tare, recordings (replayed by padview),
// the token rule.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include <sstream>

#include "eventually.h"
#include "matd_harness.h"
#include "portscout_harness.h"

namespace {

using matdtest::http;
using matdtest::json;
using matdtest::Matd;
using matdtest::streaming;
using pstest::Mat;
using testsupport::TempDir;

// The value rows of a record file (frame number and time dropped).
std::vector<std::vector<int>> record_rows(const std::string &path) {
    std::vector<std::vector<int>> rows;
    std::istringstream in(testsupport::read_file(path));
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<int> v;
        std::istringstream ls(line);
        for (std::string f; std::getline(ls, f, ',');)
            v.push_back(std::stoi(f));
        if (v.size() == 450) rows.emplace_back(v.begin() + 2, v.end());
    }
    return rows;
}

TEST(MatdControl, CommandReachesTheMatAndItsReplyComesBack) {
    PRIVATE_DEV_OR_SKIP(dev);
    TempDir tmp;
    Matd matd;
    Mat m("ttyACM0", {"--baud", "230400", "--commands-log", tmp.file("cmds.txt")});
    ASSERT_TRUE(streaming(matd.wait_mat("ttyACM0", streaming, 90))) << matd.log();
    matdtest::EventStream s(matd.port(), "/api/mats/ttyACM0/stream");
    ASSERT_EQ(s.status(), 200);
    auto r = http(matd.port(), "POST", "/api/mats/ttyACM0/command", R"({"line":"version"})");
    ASSERT_EQ(r.status, 202) << r.body;
    uint64_t seq = r.j()["seq"].get<uint64_t>();
    // The reply is pushed on the mat's stream, without an id (that stays the images' seq).
    auto pushed = s.next_of("reply", 20);
    ASSERT_TRUE(pushed) << matd.log();
    EXPECT_EQ(pushed->id, "");
    json pj = json::parse(pushed->data);
    EXPECT_EQ(pj["text"], "# matsim 1.0");
    EXPECT_EQ(pj["kind"], "status");
    EXPECT_GT(pj["seq"].get<uint64_t>(), seq);
    // A client that names the last line it has gets the ones after it first.
    matdtest::EventStream again(matd.port(),
                                "/api/mats/ttyACM0/stream?replies_after=" + std::to_string(seq));
    auto replayed = again.next_of("reply", 10);
    ASSERT_TRUE(replayed);
    EXPECT_EQ(json::parse(replayed->data), pj);
    EXPECT_TRUE(testsupport::eventually(
        [&] { return testsupport::read_file(tmp.file("cmds.txt")) == "version\n"; }, 20));
    // The mat answers with a status record; it is the mat's status and a reply line.
    json st = matd.wait_mat(
        "ttyACM0", [](const json &j) { return j["status"] == "matsim 1.0"; }, 20);
    EXPECT_EQ(st["status"], "matsim 1.0") << st.dump();
    auto replies =
        http(matd.port(), "GET", "/api/mats/ttyACM0/replies?after=" + std::to_string(seq)).j();
    ASSERT_GE(replies["lines"].size(), 1u) << replies.dump();
    EXPECT_EQ(replies["lines"][0]["text"], "# matsim 1.0");

    struct Bad {
        const char *target, *body;
        int status;
    } bad[] = {
        {"/api/mats/ttyACM0/command", R"({"line":"run\nquit"})", 400},
        {"/api/mats/ttyACM0/command", R"({"line":42})", 400},
        {"/api/mats/ttyACM0/command", R"({"line":"version")", 400},
        {"/api/mats/ttyACM0/command", "[1,2]", 400},
        {"/api/mats/ttyACM9/command", R"({"line":"version"})", 404},
        {"/api/mats/ttyACM0/tare", R"({"frames":-1})", 400},
        {"/api/mats/ttyACM0/tare", R"({"frames":"5"})", 400},
        {"/api/mats/ttyACM0/recording", R"({"action":"start"})", 409},  // no --record-dir
    };
    for (const auto &b : bad) {
        auto res = http(matd.port(), "POST", b.target, b.body);
        EXPECT_EQ(res.status, b.status) << b.target << " " << b.body << ": " << res.body;
    }
    std::string long_line(400, 'v');
    EXPECT_EQ(
        http(matd.port(), "POST", "/api/mats/ttyACM0/command", json{{"line", long_line}}.dump())
            .status,
        400);
    EXPECT_EQ(testsupport::read_file(tmp.file("cmds.txt")), "version\n")
        << "a bad line got through";

    // Tare over 5 images: collecting, then on; 0 clears it.
    auto t = http(matd.port(), "POST", "/api/mats/ttyACM0/tare", R"({"frames":5})");
    ASSERT_EQ(t.status, 200);
    json on = matd.wait_mat(
        "ttyACM0", [](const json &j) { return j["tare"]["state"] == "on"; }, 20);
    EXPECT_EQ(on["tare"]["frames"], 5);
    EXPECT_TRUE(on["tare"]["taken"].is_string()) << on["tare"];
    http(matd.port(), "POST", "/api/mats/ttyACM0/tare", R"({"frames":0})");
    EXPECT_EQ(http(matd.port(), "GET", "/api/mats/ttyACM0").j()["tare"]["state"], "off");
}

TEST(MatdControl, RecordingListsSummarisesAndReplaysInPadview) {
    PRIVATE_DEV_OR_SKIP(dev);
    TempDir tmp;
    ASSERT_EQ(mkdir(tmp.file("rec").c_str(), 0755), 0);
    Matd matd({"--record-dir", tmp.file("rec")});
    Mat m("ttyACM0", {"--baud", "230400", "--images", tmp.file("sent.txt")});
    ASSERT_TRUE(streaming(matd.wait_mat("ttyACM0", streaming, 90))) << matd.log();
    auto start = http(matd.port(), "POST", "/api/mats/ttyACM0/recording",
                      R"({"action":"start","name":"Lisa","note":"neuer Sattel"})");
    ASSERT_EQ(start.status, 200) << start.body;
    std::string id = start.j()["id"];
    EXPECT_EQ(start.j()["active"], true);
    EXPECT_EQ(http(matd.port(), "GET", "/api/mats/ttyACM0").j()["recording"],
              json({{"active", true}, {"id", id}}));
    EXPECT_EQ(
        http(matd.port(), "POST", "/api/mats/ttyACM0/recording", R"({"action":"start"})").status,
        409);
    ASSERT_TRUE(testsupport::eventually(
        [&] {
            auto l = http(matd.port(), "GET", "/api/recordings").j();
            return l["recordings"].size() == 1 && l["recordings"][0]["images"] >= 30;
        },
        30));
    auto stop = http(matd.port(), "POST", "/api/mats/ttyACM0/recording", R"({"action":"stop"})");
    ASSERT_EQ(stop.status, 200);
    json rec = stop.j();
    EXPECT_EQ(rec["active"], false);
    EXPECT_EQ(rec["mat"], "ttyACM0");
    EXPECT_EQ(rec["type"], "MT_SAT_1");
    EXPECT_EQ(rec["speed"], 230400);
    EXPECT_EQ(rec["name"], "Lisa");
    EXPECT_EQ(rec["note"], "neuer Sattel");
    EXPECT_FALSE(rec["end"].is_null());
    uint64_t n = rec["images"];

    auto sum = http(matd.port(), "GET", "/api/recordings/" + id).j();
    EXPECT_EQ(sum["peak"].size(), 448u);
    EXPECT_EQ(sum["mean"].size(), 448u);
    EXPECT_EQ(sum["series"]["t_s"].size(), n);
    EXPECT_EQ(sum["unit"], "raw");
    EXPECT_EQ(sum["series_units"]["total"], "raw");
    EXPECT_GE(sum["scale_max"].get<double>(), sum["peak_metrics"]["peak"].get<double>());
    EXPECT_TRUE(sum["mean_metrics"].contains("contact_cells"));
    // Frames count from 1, as the file numbers them.
    auto frames = http(matd.port(), "GET", "/api/recordings/" + id + "/frames?from=2&count=5").j();
    EXPECT_EQ(frames["total"], n);
    EXPECT_EQ(frames["from"], 2);
    ASSERT_EQ(frames["frames"].size(), 5u);
    EXPECT_EQ(frames["frames"][0]["index"], 2);
    EXPECT_TRUE(frames["frames"][0]["metrics"].contains("total"));
    EXPECT_EQ(
        http(matd.port(), "GET", "/api/recordings/" + id + "/frames").j()["frames"][0]["index"], 1);
    // A recording compared with itself: no difference.
    auto same = http(matd.port(), "GET", "/api/compare?a=" + id + "&b=" + id + "&basis=peak");
    ASSERT_EQ(same.status, 200) << same.body;
    EXPECT_EQ(same.j()["diff"]["max_abs"], 0.0);
    EXPECT_EQ(same.j()["a"]["map"], sum["peak"]);
    struct Bad {
        std::string target;
        int status;
    } bad[] = {
        {"/api/recordings/" + id + "/frames?count=501", 400},
        {"/api/recordings/" + id + "/frames?from=0", 400},
        {"/api/recordings/nope", 404},
        {"/api/compare?a=" + id, 400},
        {"/api/compare?a=" + id + "&b=nope", 404},
        {"/api/compare?a=" + id + "&b=" + id + "&basis=median", 400},
    };
    for (const auto &b : bad)
        EXPECT_EQ(http(matd.port(), "GET", b.target).status, b.status) << b.target;

    // The file as a download, its images those matsim sent; padview plays it back unchanged.
    auto file = http(matd.port(), "GET", "/api/recordings/" + id + "/file");
    ASSERT_EQ(file.status, 200);
    EXPECT_NE(file.headers["content-disposition"].find(id + ".csv"), std::string::npos);
    ASSERT_TRUE(testsupport::write_file(tmp.file("got.csv"), file.body));
    auto rows = record_rows(tmp.file("got.csv"));
    ASSERT_EQ(rows.size(), n);
    EXPECT_TRUE(matdtest::consecutive_in(rows, tmp.file("sent.txt")));
    EXPECT_EQ(matdtest::image_values(frames["frames"][0]), rows[1]);
    EXPECT_NE(file.body.find("\n2,"), std::string::npos) << "frame 2 is numbered 2 in the file";
    testsupport::Process pv({testsupport::bin("padview"), "--replay", tmp.file("got.csv"),
                             "--speed", "0", "--no-tty", "--record", tmp.file("replayed.csv")});
    auto st = pv.wait(60);
    ASSERT_TRUE(st.has_value());
    EXPECT_TRUE(testsupport::exited_with(*st, 0)) << pv.err();
    EXPECT_EQ(record_rows(tmp.file("replayed.csv")), rows);
}

TEST(MatdControl, TokenRule) {
    PRIVATE_DEV_OR_SKIP(dev);
    TempDir tmp;
    const std::string token = "0123456789abcdef-board";
    ASSERT_TRUE(testsupport::write_file(tmp.file("token"), token + "\n"));
    // Beyond loopback without a token, or with a token file others may read: no start.
    struct Refusal {
        std::vector<std::string> args;
        mode_t mode;
        const char *says;
    } refusals[] = {
        {{"--listen", "0.0.0.0:0"}, 0600, "needs --token-file"},
        {{"--listen", "0.0.0.0:0", "--token-file", tmp.file("token")}, 0644, "chmod 600"},
    };
    for (const auto &r : refusals) {
        ASSERT_EQ(chmod(tmp.file("token").c_str(), r.mode), 0);
        std::vector<std::string> argv{testsupport::bin("matd")};
        argv.insert(argv.end(), r.args.begin(), r.args.end());
        testsupport::Process p(argv);
        auto st = p.wait(20);
        ASSERT_TRUE(st.has_value());
        EXPECT_TRUE(testsupport::exited_with(*st, 1)) << testsupport::describe_status(*st);
        EXPECT_NE(p.err().find(r.says), std::string::npos) << p.err();
    }
    ASSERT_EQ(chmod(tmp.file("token").c_str(), 0600), 0);
    const std::string viewer = "viewer-0123456789abcdef";
    ASSERT_TRUE(testsupport::write_file(tmp.file("viewer"), viewer + "\n"));
    ASSERT_EQ(chmod(tmp.file("viewer").c_str(), 0600), 0);
    Matd matd({"--token-file", tmp.file("token"), "--viewer-token-file", tmp.file("viewer")});
    EXPECT_EQ(http(matd.port(), "GET", "/api/info").j()["token_required"], true);
    const std::vector<std::pair<std::string, std::string>> none,
        wrong{{"Authorization", "Bearer 0123456789abcdeX-board"}},
        right{{"Authorization", "Bearer " + token}};
    EXPECT_EQ(http(matd.port(), "GET", "/api/mats", "", none).status, 401);
    EXPECT_EQ(http(matd.port(), "GET", "/api/mats", "", wrong).status, 401);
    EXPECT_EQ(http(matd.port(), "GET", "/api/mats", "", right).status, 200);
    const std::vector<std::pair<std::string, std::string>> looks{
        {"Authorization", "Bearer " + viewer}};
    EXPECT_EQ(http(matd.port(), "GET", "/api/mats", "", looks).status, 200);
    auto refused = http(matd.port(), "POST", "/api/mats/ttyACM0/tare", R"({"frames":1})", looks);
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.j()["error"], "this needs the control token: the viewer token only looks");
    matdtest::EventStream denied(matd.port(), "/api/stream");
    EXPECT_EQ(denied.status(), 401);
    // The browser's way: log in once, then the cookie opens the API and the event streams.
    EXPECT_EQ(http(matd.port(), "POST", "/api/login", R"({"token":"nope"})").status, 401);
    auto login = http(matd.port(), "POST", "/api/login", json{{"token", token}}.dump());
    ASSERT_EQ(login.status, 200);
    std::string cookie = login.headers["set-cookie"];
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
    std::string pair = cookie.substr(0, cookie.find(';'));
    matdtest::EventStream s(matd.port(), "/api/stream", {{"Cookie", pair}});
    EXPECT_EQ(s.status(), 200);
    auto e = s.next_of("mats", 10);
    ASSERT_TRUE(e);
    EXPECT_EQ(json::parse(e->data)["mats"], json::array());
    EXPECT_TRUE(matd.wait_log("401 wrong token", 5));
    EXPECT_TRUE(matd.wait_log("wrong token (sign-in), 1 in a row from this address", 5));
    EXPECT_TRUE(matd.wait_log("wrong token (Bearer), 1 in a row from this address", 5));
}

}  // namespace

namespace {

TEST(MatdControl, AStalledClientIsCutOffAndDelaysNoOther) {
    PRIVATE_DEV_OR_SKIP(dev);
    TempDir tmp;
    Matd matd;
    Mat m("ttyACM0", {"--baud", "230400", "--images", tmp.file("sent.txt")});
    ASSERT_TRUE(streaming(matd.wait_mat("ttyACM0", streaming, 90))) << matd.log();
    // This one never reads; its receive buffer is small so matd's side fills quickly.
    int stalled = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int small = 4096;
    ASSERT_EQ(setsockopt(stalled, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(matd.port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(stalled, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    std::string req = "GET /api/mats/ttyACM0/stream HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(send(stalled, req.data(), req.size(), 0), static_cast<ssize_t>(req.size()));

    // Meanwhile a client that reads gets every image, in order, until the stalled one is cut.
    matdtest::EventStream s(matd.port(), "/api/mats/ttyACM0/stream");
    std::vector<std::vector<int>> got;
    uint64_t prev = 0;
    bool cut = false;
    // It is cut off when its queue holds nothing but state or its write has hung for 30 s.
    for (int k = 0; k < 25 * 120 && !(cut && k > 50); ++k) {
        auto e = s.next_of("image", 20);
        ASSERT_TRUE(e) << "image " << k << " did not come";
        json j = json::parse(e->data);
        uint64_t seq = j["seq"];
        if (prev) {
            ASSERT_EQ(seq, prev + 1) << "the reading client lost an image";
        }
        prev = seq;
        got.push_back(matdtest::image_values(j));
        cut = cut || matd.log().find("event stream client cut off") != std::string::npos;
    }
    EXPECT_TRUE(cut) << matd.log();
    EXPECT_TRUE(matdtest::consecutive_in(got, tmp.file("sent.txt")));
    close(stalled);
}

TEST(MatdControl, AFullDiskStopsTheRecordingAndLeavesAReadableFile) {
    PRIVATE_DEV_OR_SKIP(dev);
    TempDir tmp;
    const std::string rec = tmp.file("small");
    ASSERT_EQ(mkdir(rec.c_str(), 0755), 0);
    // A disk of 160 KB, in the test's own mount namespace: room for some 70 images.
    ASSERT_EQ(mount("tmpfs", rec.c_str(), "tmpfs", 0, "size=160k"), 0) << strerror(errno);
    {
        Matd matd({"--record-dir", rec, "--record", "always"});
        Mat m("ttyACM0", {"--baud", "230400"});
        ASSERT_TRUE(streaming(matd.wait_mat("ttyACM0", streaming, 90))) << matd.log();
        json full = matd.wait_mat(
            "ttyACM0",
            [](const json &j) { return j.is_object() && !j["recording_error"].is_null(); }, 60);
        ASSERT_FALSE(full["recording_error"].is_null()) << matd.log();
        EXPECT_NE(full["recording_error"].get<std::string>().find("No space left"),
                  std::string::npos);
        EXPECT_EQ(full["recording"]["active"], false);
        // Nothing else broke: the mat streams on, the API answers, the file reads back whole.
        uint64_t before = full["images"];
        json later = matd.wait_mat(
            "ttyACM0", [&](const json &j) { return j["images"] > before + 10; }, 20);
        EXPECT_TRUE(streaming(later));
        auto list = http(matd.port(), "GET", "/api/recordings").j()["recordings"];
        ASSERT_EQ(list.size(), 1u) << list.dump();
        uint64_t n = list[0]["images"];
        EXPECT_GT(n, 10u);
        std::string id = list[0]["id"];
        auto file = testsupport::read_file(rec + "/" + id + ".csv");
        ASSERT_FALSE(file.empty());
        EXPECT_EQ(file.back(), '\n') << "the file ends in a cut line";
        EXPECT_EQ(record_rows(rec + "/" + id + ".csv").size(), n);

        // On a disk with no byte left a new recording is refused with 507 and leaves no file.
        {
            int fd = open((rec + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            std::string block(4096, 'x');
            while (write(fd, block.data(), block.size()) > 0) {
            }
            while (write(fd, block.data(), 1) > 0) {
            }
            close(fd);
        }
        auto refused = http(matd.port(), "POST", "/api/mats/ttyACM0/recording",
                            R"({"action":"start","name":"B"})");
        EXPECT_EQ(refused.status, 507) << refused.body;
        EXPECT_NE(refused.j()["error"].get<std::string>().find("No space left"), std::string::npos)
            << refused.body;
        EXPECT_EQ(http(matd.port(), "GET", "/api/recordings").j()["recordings"].size(), 1u);
        int csv = 0;
        if (DIR *d = opendir(rec.c_str())) {
            while (dirent *de = readdir(d))
                csv += std::string(de->d_name).find(".csv") != std::string::npos;
            closedir(d);
        }
        EXPECT_EQ(csv, 1) << "a refused recording left a file";
    }
    umount(rec.c_str());
}

}  // namespace
