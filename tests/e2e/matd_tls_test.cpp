// matd over HTTPS, as openssl's own client sees it: the certificate matd makes beyond loopback
// (its key private, its fingerprint logged, told over loopback and the same after a restart),
// the protocols and ciphers the listener takes, the answers' headers, an event stream, and
// plain HTTP beyond loopback only when asked for.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <sstream>

#include "matd_harness.h"
#include "private_dev.h"

namespace {

using matdtest::json;
using matdtest::Matd;
using testsupport::Process;
using testsupport::TempDir;

const std::string TOKEN = "0123456789abcdef-control";

struct ToolRun {
    bool ok = false;
    std::string out, err;
};

// openssl with these arguments, `in` on its standard input (then closed), until it ends.
ToolRun openssl(const std::vector<std::string> &args, const std::string &in = "",
                double timeout_s = 20) {
    std::vector<std::string> argv{"/usr/bin/openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    Process p(argv);
    p.write_stdin(in);
    p.close_stdin();
    auto st = p.wait(timeout_s);
    return {st && testsupport::exited_with(*st, 0), p.out(), p.err()};
}

std::vector<std::string> client(uint16_t port, std::vector<std::string> more = {}) {
    std::vector<std::string> a{"s_client", "-connect", "127.0.0.1:" + std::to_string(port),
                               "-servername", "localhost"};
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

// One request over HTTPS; the raw answer.
std::string https(uint16_t port, const std::string &target, const std::string &extra = "") {
    ToolRun r =
        openssl(client(port, {"-quiet"}),
                "GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + extra + "\r\n");
    return r.out;
}

std::string logged_fingerprint(const std::string &log) {
    const std::string key = "SHA-256 fingerprint ";
    size_t at = log.rfind(key);
    return at == std::string::npos ? "" : log.substr(at + key.size(), 95);
}

std::string token_file(TempDir &tmp) {
    std::string f = tmp.file("token");
    EXPECT_TRUE(testsupport::write_file(f, TOKEN + "\n"));
    EXPECT_EQ(chmod(f.c_str(), 0600), 0);
    return f;
}

TEST(MatdTls, BeyondLoopbackACleanStartServesHttpsWithItsOwnCertificate) {
    PRIVATE_DEV_OR_SKIP(dev);
    TempDir tmp;
    std::string tok = token_file(tmp), state = tmp.file("state");
    std::string first;
    {
        Matd matd({"--listen", "0.0.0.0:0", "--token-file", tok, "--state-dir", state});
        ASSERT_TRUE(matd.wait_log("(made now, self-signed)", 5)) << matd.log();
        first = logged_fingerprint(matd.log());
        ASSERT_EQ(first.size(), 95u) << matd.log();  // 32 bytes as "AB:" pairs
        struct stat st {};
        ASSERT_EQ(stat((state + "/tls-key.pem").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // The certificate on the wire is the one whose fingerprint was logged.
        ToolRun fp =
            openssl({"x509", "-noout", "-fingerprint", "-sha256", "-in", state + "/tls-cert.pem"});
        EXPECT_NE(fp.out.find("=" + first), std::string::npos) << fp.out;
        ToolRun shown = openssl(client(matd.port(), {"-showcerts"}));
        ToolRun wire = openssl({"x509", "-noout", "-fingerprint", "-sha256"}, shown.out);
        EXPECT_NE(wire.out.find("=" + first), std::string::npos) << wire.out << wire.err;

        // Over loopback /api/info tells it; the answer carries HSTS; plain HTTP gets no answer.
        std::string info = https(matd.port(), "/api/info");
        ASSERT_EQ(info.rfind("HTTP/1.1 200", 0), 0u) << info;
        EXPECT_NE(info.find("Strict-Transport-Security: max-age=31536000\r\n"), std::string::npos);
        EXPECT_NE(info.find("Content-Security-Policy: "), std::string::npos);
        json j = json::parse(info.substr(info.find("\r\n\r\n") + 4));
        EXPECT_EQ(j["tls_fingerprint"], first);
        EXPECT_EQ(j["right"], "none");
        std::string plain = matdtest::raw_exchange(
            matd.port(), "GET /api/info HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 5);
        EXPECT_EQ(plain.find("HTTP/1.1"), std::string::npos) << plain;

        // The sign-in's cookie is Secure; the event stream runs over TLS.
        ToolRun in = openssl(client(matd.port(), {"-quiet"}),
                             "POST /api/login HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                             "Content-Type: application/json\r\nContent-Length: " +
                                 std::to_string(TOKEN.size() + 12) + "\r\n\r\n{\"token\":\"" +
                                 TOKEN + "\"}");
        EXPECT_NE(in.out.find("; HttpOnly; SameSite=Strict; Secure\r\n"), std::string::npos)
            << in.out;
        std::vector<std::string> argv{"/usr/bin/openssl"};
        for (const auto &a : client(matd.port(), {"-quiet"}))
            argv.push_back(a);
        Process stream(argv);
        stream.write_stdin("GET /api/stream HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + TOKEN +
                           "\r\n\r\n");
        EXPECT_TRUE(stream.wait_out_contains("event: mats\ndata: {\"mats\":[]}", 15))
            << stream.out() << stream.err();
    }
    // A restart keeps the certificate: the fitter trusts it once.
    Matd again({"--listen", "0.0.0.0:0", "--token-file", tok, "--state-dir", state});
    ASSERT_TRUE(again.wait_log("SHA-256 fingerprint", 5)) << again.log();
    EXPECT_EQ(again.log().find("made now"), std::string::npos);
    EXPECT_EQ(logged_fingerprint(again.log()), first);
}

TEST(MatdTls, OnlyTls12And13WithForwardSecretAeadCiphers) {
    PRIVATE_DEV_OR_SKIP(dev);
    TempDir tmp;
    std::string tok = token_file(tmp);
    Matd matd({"--listen", "0.0.0.0:0", "--token-file", tok, "--state-dir", tmp.file("state")});
    ASSERT_TRUE(matd.wait_log("SHA-256 fingerprint", 5)) << matd.log();
    const uint16_t port = matd.port();
    // The client offers the old protocols (its own floor lowered); the server must refuse them.
    for (const char *old : {"-tls1", "-tls1_1"}) {
        ToolRun r = openssl(client(port, {old, "-cipher", "DEFAULT@SECLEVEL=0"}));
        EXPECT_FALSE(r.ok) << old << r.out;
        EXPECT_NE(r.err.find("alert protocol version"), std::string::npos) << old << r.err;
    }
    for (const char *good : {"-tls1_2", "-tls1_3"})
        EXPECT_TRUE(openssl(client(port, {good})).ok) << good;

    // Every TLS 1.2 cipher the client knows, one at a time: what the server takes.
    ToolRun list = openssl({"ciphers", "ALL:COMPLEMENTOFALL:@SECLEVEL=0"});
    ASSERT_TRUE(list.ok) << list.err;
    std::set<std::string> taken;
    std::stringstream names(list.out.substr(0, list.out.find('\n')));
    std::string name;
    int tried = 0;
    while (std::getline(names, name, ':')) {
        if (name.rfind("TLS_", 0) == 0) continue;  // TLS 1.3 suites, below
        ++tried;
        if (openssl(client(port, {"-tls1_2", "-cipher", name + "@SECLEVEL=0"})).ok)
            taken.insert(name);
    }
    EXPECT_GT(tried, 50);
    const std::set<std::string> strong{
        "ECDHE-ECDSA-AES128-GCM-SHA256", "ECDHE-RSA-AES128-GCM-SHA256",
        "ECDHE-ECDSA-AES256-GCM-SHA384", "ECDHE-RSA-AES256-GCM-SHA384",
        "ECDHE-ECDSA-CHACHA20-POLY1305", "ECDHE-RSA-CHACHA20-POLY1305"};
    EXPECT_TRUE(taken.count("ECDHE-ECDSA-AES128-GCM-SHA256"));
    for (const std::string &c : taken)
        EXPECT_TRUE(strong.count(c)) << "weak cipher taken: " << c;
    for (const char *suite :
         {"TLS_AES_128_GCM_SHA256", "TLS_AES_256_GCM_SHA384", "TLS_CHACHA20_POLY1305_SHA256"})
        EXPECT_TRUE(openssl(client(port, {"-tls1_3", "-ciphersuites", suite})).ok) << suite;
    for (const char *suite : {"TLS_AES_128_CCM_SHA256", "TLS_AES_128_CCM_8_SHA256"})
        EXPECT_FALSE(openssl(client(port, {"-tls1_3", "-ciphersuites", suite})).ok) << suite;
}

TEST(MatdTls, PlainHttpBeyondLoopbackOnlyWhenAskedAndOwnCertificatesOnLoopback) {
    PRIVATE_DEV_OR_SKIP(dev);
    TempDir tmp;
    std::string tok = token_file(tmp), state = tmp.file("state");
    {
        Matd plain({"--listen", "0.0.0.0:0", "--token-file", tok, "--state-dir", state,
                    "--insecure-http"});
        EXPECT_EQ(matdtest::http(plain.port(), "GET", "/api/info").status, 200);
        EXPECT_TRUE(plain.wait_log("warning: plain HTTP beyond loopback (--insecure-http)", 5));
        EXPECT_EQ(plain.log().find("fingerprint"), std::string::npos);
    }
    // No certificate is made for plain HTTP: one made elsewhere serves as the board's own.
    struct stat st {};
    EXPECT_NE(stat((state + "/tls-cert.pem").c_str(), &st), 0);
    std::string cert = tmp.file("cert.pem"), key = tmp.file("key.pem");
    ToolRun made =
        openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                 "-subj", "/CN=board", "-days", "2", "-keyout", key, "-out", cert});
    ASSERT_TRUE(made.ok) << made.err;
    // A key others may read is refused, as a token file is.
    ASSERT_EQ(chmod(key.c_str(), 0644), 0);
    Process refused({testsupport::bin("matd"), "--tls-cert", cert, "--tls-key", key, "--listen",
                     "127.0.0.1:0", "--state-dir", state});
    auto st2 = refused.wait(20);
    ASSERT_TRUE(st2.has_value());
    EXPECT_TRUE(testsupport::exited_with(*st2, 1));
    EXPECT_NE(refused.err().find("chmod 600"), std::string::npos) << refused.err();
    ASSERT_EQ(chmod(key.c_str(), 0600), 0);
    Matd own({"--tls-cert", cert, "--tls-key", key});
    std::string info = https(own.port(), "/api/info");
    EXPECT_EQ(info.rfind("HTTP/1.1 200", 0), 0u) << info << own.log();
    ToolRun fp = openssl({"x509", "-noout", "-fingerprint", "-sha256", "-in", cert});
    EXPECT_NE(fp.out.find("=" + logged_fingerprint(own.log())), std::string::npos) << own.log();
}

}  // namespace
