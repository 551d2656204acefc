// matd's HTTP API as a client meets it: the read-only endpoints, the web view's files, and bad
// input of every kind answered with a 4xx and a log line while matd keeps running.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "matd_harness.h"
#include "private_dev.h"

namespace {

using matdtest::http;
using matdtest::json;
using matdtest::Matd;
using testsupport::TempDir;

TEST(MatdApi, ReadOnlyEndpointsWithoutMats) {
    PRIVATE_DEV_OR_SKIP(dev);
    Matd matd;
    auto info = http(matd.port(), "GET", "/api/info");
    ASSERT_EQ(info.status, 200);
    EXPECT_EQ(info.headers["content-type"], "application/json");
    // Both sides are parsed, so key order and white space do not matter, but an added, missing or
    // changed field fails the test.
    EXPECT_EQ(info.j(), json::parse(R"({"version":"1.0.0","token_required":false,"right":"control",
        "record_mode":"on-request","colormaps":["viridis","inferno","clinical"],
        "business":{"name":null,"logo":null}})"));
    // Without this header a browser does not let a page from another origin read the answer.
    EXPECT_EQ(info.headers.count("access-control-allow-origin"), 0u);

    auto maps = http(matd.port(), "GET", "/api/colormaps").j();
    for (const char *name : {"viridis", "inferno", "clinical"}) {
        // Asserted, not just expected, because the checks that follow index into the array.
        ASSERT_EQ(maps[name].size(), 256u) << name;
        EXPECT_EQ(maps[name][0].size(), 3u);
    }
    // The two ends of the scale must differ, which a table filled with one colour would not pass.
    EXPECT_NE(maps["viridis"][0], maps["viridis"][255]);

    EXPECT_EQ(http(matd.port(), "GET", "/api/mats").j(), json::parse(R"({"mats":[]})"));
    struct Case {
        const char *method, *target;
        // 404 is for a target that names nothing here, 405 for a known path asked with a method it
        // does not take.
        int status;
    } cases[] = {
        {"GET", "/api/mats/ttyACM0", 404},
        {"GET", "/api/mats/ttyACM0/image", 404},
        {"GET", "/api/mats/ttyACM0/stream", 404},
        {"GET", "/api/nothing", 404},
        {"DELETE", "/api/mats", 405},
        {"POST", "/api/info", 405},
        {"GET", "/index.html", 404},  // no --web-dir
        {"GET", "/api/recordings/x/frames", 404},
        {"GET", "/api/logo", 404},  // no --logo
    };
    for (const auto &c : cases) {
        auto r = http(matd.port(), c.method, c.target);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
        // Refusals must be JSON too: the body is parsed and has to hold an "error" member.
        EXPECT_TRUE(r.j().contains("error")) << c.target << ": " << r.body;
    }
    EXPECT_EQ(http(matd.port(), "GET", "/api/recordings").j()["recordings"], json::array());
}

// The business named on the report and its logo, served as given; a logo that is no PNG, too
// large or missing keeps matd from starting.
TEST(MatdApi, BusinessNameAndLogo) {
    PRIVATE_DEV_OR_SKIP(dev);
    TempDir tmp;
    // The length is given because the text holds NUL bytes: without it the string would end after
    // the 8 signature bytes. The parts are 8 + 4 + 4 + 12 + 2 = 30 bytes.
    const std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR logo bytes \xff\0", 30);
    ASSERT_TRUE(testsupport::write_file(tmp.file("logo.png"), png));
    {
        Matd matd({"--business-name", "Sattlerei Müller", "--logo", tmp.file("logo.png")});
        EXPECT_EQ(http(matd.port(), "GET", "/api/info").j()["business"],
                  json::parse(R"({"name":"Sattlerei Müller","logo":"/api/logo"})"));
        auto logo = http(matd.port(), "GET", "/api/logo");
        EXPECT_EQ(logo.status, 200);
        EXPECT_EQ(logo.headers["content-type"], "image/png");
        // Compares all 30 bytes, so a body cut at the first NUL would fail.
        EXPECT_EQ(logo.body, png);
    }
    // The file name ends in .png but the content does not start as one, so the refusal has to come
    // from the bytes.
    ASSERT_TRUE(testsupport::write_file(tmp.file("gif.png"), "GIF89a not a png"));
    // Starts with the valid signature and is 30 bytes over 512 * 1024, so size is the only reason
    // left to refuse it.
    ASSERT_TRUE(testsupport::write_file(tmp.file("big.png"), png + std::string(512 * 1024, 'x')));
    struct Case {
        std::string file, says;
    } bad[] = {{tmp.file("gif.png"), "no PNG"},
               {tmp.file("big.png"), "larger than 512 KB"},
               {tmp.file("none.png"), "cannot read"}};
    for (const auto &c : bad) {
        // Run as a plain process because this matd is expected to exit by itself. Port 0 lets the
        // system choose a free port, so the test does not depend on a fixed one.
        testsupport::Process p({testsupport::bin("matd"), "--listen", "127.0.0.1:0", "--state-dir",
                                tmp.file("state"), "--logo", c.file});
        auto st = p.wait(20);
        ASSERT_TRUE(st.has_value()) << c.file;
        EXPECT_TRUE(testsupport::exited_with(*st, 1)) << c.file;
        // The exit status is the same for the three files; only the message shows that each was
        // refused for its own reason.
        EXPECT_NE(p.err().find(c.says), std::string::npos) << p.err();
    }
}

TEST(MatdApi, WebViewFilesAndNothingOutsideTheirFolder) {
    PRIVATE_DEV_OR_SKIP(dev);
    TempDir tmp;
    ASSERT_EQ(mkdir(tmp.file("web").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(tmp.file("web/assets").c_str(), 0755), 0);
    ASSERT_TRUE(testsupport::write_file(tmp.file("web/index.html"), "<p>mats</p>"));
    ASSERT_TRUE(testsupport::write_file(tmp.file("web/assets/app.js"), "let a = 1;"));
    // Lies beside the web folder, one step up from it, where the parent-directory targets below
    // would find it.
    ASSERT_TRUE(testsupport::write_file(tmp.file("secret.txt"), "secret"));
    Matd matd({"--web-dir", tmp.file("web")});
    auto index = http(matd.port(), "GET", "/");
    EXPECT_EQ(index.status, 200);
    EXPECT_EQ(index.body, "<p>mats</p>");
    EXPECT_EQ(index.headers["content-type"], "text/html; charset=utf-8");
    // HEAD: the headers a GET gets, no body.
    std::string head = matdtest::raw_exchange(
        matd.port(), "HEAD /assets/app.js HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << head;
    // "let a = 1;" is 10 bytes long, so HEAD must announce the size of the body it leaves out.
    EXPECT_NE(head.find("Content-Length: 10\r\n"), std::string::npos) << head;
    // The answer ends with the empty line that closes the headers, so no body byte came after it.
    EXPECT_EQ(head.substr(head.size() - 4), "\r\n\r\n") << head;
    auto js = http(matd.port(), "GET", "/assets/app.js");
    EXPECT_EQ(js.body, "let a = 1;");
    EXPECT_EQ(js.headers["content-type"], "text/javascript; charset=utf-8");
    // Parent steps come plain, from within a subfolder and percent-encoded; the rest are a dot
    // name, a directory and a file that does not exist.
    for (const char *t : {"/../secret.txt", "/assets/../../secret.txt", "/%2e%2e/secret.txt",
                          "/.hidden", "/assets", "/missing.html"}) {
        auto r = http(matd.port(), "GET", t);
        EXPECT_EQ(r.status, 404) << t;
        // Several targets contain the word themselves, so this also fails if an error text repeats
        // the requested path.
        EXPECT_EQ(r.body.find("secret"), std::string::npos) << t;
    }
}

TEST(MatdApi, BadRequestsGetA4xxAndALogLine) {
    PRIVATE_DEV_OR_SKIP(dev);
    Matd matd;
    struct Case {
        // Sent as raw bytes, since these requests are malformed or oversized on purpose: no HTTP
        // at all, a header of 20000 characters, a body of 100000 bytes, and a length that is no
        // number.
        std::string bytes;
        const char *status_line;
    } cases[] = {
        {"this is not http\r\n\r\n", "HTTP/1.1 400"},
        {"GET /api/info HTTP/1.1\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n",
         "HTTP/1.1 431"},
        {"POST /api/mats/ttyACM0/tare HTTP/1.1\r\nContent-Length: 100000\r\n\r\n" +
             std::string(100000, '{'),
         "HTTP/1.1 413"},
        {"GET /api/info HTTP/1.1\r\nContent-Length: zz\r\n\r\n", "HTTP/1.1 400"},
    };
    // The cases share one matd, so each later answer also shows that it outlived the request
    // before.
    for (const auto &c : cases) {
        std::string answer = matdtest::raw_exchange(matd.port(), c.bytes);
        // rfind with position 0 can match only at the start, which makes this a prefix test; the
        // reason phrase after the code is left open.
        EXPECT_EQ(answer.rfind(c.status_line, 0), 0u) << answer.substr(0, 200);
        EXPECT_NE(answer.find("{\"error\":"), std::string::npos) << answer.substr(0, 300);
    }
    EXPECT_TRUE(matd.wait_log("bad request", 5));
    // A request cut off mid-header does not hold matd up: the next client is served.
    int half = matdtest::connect_and_send(matd.port(), "GET /api/info HTTP/1.1\r\nHost: x\r\n");
    // The empty line that would end the header is never sent, and the descriptor stays open until
    // after the next request, so matd has an unfinished client while it serves another.
    ASSERT_GE(half, 0);
    EXPECT_EQ(http(matd.port(), "GET", "/api/info").status, 200);
    EXPECT_TRUE(matd.proc().running());
    close(half);
}

TEST(MatdApi, EveryKindOfAnswerCarriesTheSecurityHeaders) {
    PRIVATE_DEV_OR_SKIP(dev);
    TempDir tmp;
    ASSERT_EQ(mkdir(tmp.file("web").c_str(), 0755), 0);
    ASSERT_TRUE(testsupport::write_file(tmp.file("web/index.html"), "<p>mats</p>"));
    Matd matd({"--web-dir", tmp.file("web")});
    const std::string end = " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    struct Case {
        std::string bytes;
        const char *status_line;
        // Limits the exchange for each case. The event stream gets only 1.5 because just its head
        // is wanted, and waiting longer for an end of the stream would only slow the test.
        double timeout_s;
    } cases[] = {
        {"GET /api/info" + end, "HTTP/1.1 200", 10},     // JSON
        {"GET /" + end, "HTTP/1.1 200", 10},             // a file
        {"HEAD /index.html" + end, "HTTP/1.1 200", 10},  // a file's head
        {"GET /api/nothing" + end, "HTTP/1.1 404", 10},  // an error
        {"DELETE /api/mats" + end, "HTTP/1.1 405", 10},  // an error with Allow
        {"not http\r\n\r\n", "HTTP/1.1 400", 10},        // the server's own refusal
        {"GET /api/stream" + end, "HTTP/1.1 200", 1.5},  // an event stream's head
    };
    // Searched for as plain text in the head. The policy entry stops at a semicolon, so further
    // directives may follow it; frame-ancestors includes the line end and so must be the last
    // directive on its line.
    const char *headers[] = {
        "Content-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self';",
        "frame-ancestors 'none'\r\n",
        "X-Content-Type-Options: nosniff\r\n",
        "Referrer-Policy: no-referrer\r\n",
        "X-Frame-Options: DENY\r\n",
    };
    for (const auto &c : cases) {
        std::string answer = matdtest::raw_exchange(matd.port(), c.bytes, c.timeout_s);
        // Adding 2 keeps the CR LF of the last header line, so an entry that ends in \r\n is found
        // even when its header comes last. The body is cut off, so text there cannot satisfy a
        // check.
        std::string head = answer.substr(0, answer.find("\r\n\r\n") + 2);
        EXPECT_EQ(head.rfind(c.status_line, 0), 0u) << c.bytes << head;
        // Each kind of answer is checked for the whole list, so a path through the server that
        // builds its own headers, such as the 400 or the event stream, cannot leave one out
        // unnoticed.
        for (const char *h : headers)
            EXPECT_NE(head.find(h), std::string::npos) << c.bytes << " lacks " << h;
        // Plain HTTP never asks a browser to insist on TLS.
        EXPECT_EQ(head.find("Strict-Transport-Security"), std::string::npos) << c.bytes;
    }
}

}  // namespace
