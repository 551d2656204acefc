/*
 * Provides what a TLS server needs: a certificate with its key, a configured context and a
 * fingerprint to show. own_certificate settles the two paths and makes a self-signed P-256 pair
 * when needed; tls_context only reads the files, so it has to come after that. Failures come back
 * as false with a text in error, except for the fingerprint, which is then empty. OpenSSL objects
 * and the stream read for the fingerprint are held by Owned and freed on every return.
 */
#include "tls.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

namespace matd {

namespace {

// TLS 1.2's suites: ephemeral key exchange and AEAD only. TLS 1.3's are all of that kind.
constexpr const char *TLS12_CIPHERS =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
constexpr const char *TLS13_SUITES =
    "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";
constexpr long VALID_DAYS = 3650;  // a board's lifetime; the fitter trusts it once

// One deleter for the types Owned holds, picked by overload. unique_ptr does not call it for a
// null pointer, so fclose is not reached when fopen failed.
struct Free {
    void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
    void operator()(X509 *p) const { X509_free(p); }
    void operator()(X509_EXTENSION *p) const { X509_EXTENSION_free(p); }
    void operator()(BIGNUM *p) const { BN_free(p); }
    void operator()(FILE *f) const { fclose(f); }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;

// Takes the oldest error in OpenSSL's queue and clears the rest, so a later failure does not
// report a leftover. With an empty queue the text stays "unknown error".
std::string ssl_error(const std::string &what) {
    unsigned long e = ERR_get_error();
    char buf[256] = "unknown error";
    if (e) ERR_error_string_n(e, buf, sizeof buf);
    ERR_clear_error();
    return what + ": " + buf;
}

// x is issuer and subject alike because the certificate is signed with its own key. X509_add_ext
// stores a copy, so ext is still freed here.
bool add_ext(X509 *x, int nid, const std::string &value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
    Owned<X509_EXTENSION> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
    return ext && X509_add_ext(x, ext.get(), -1) == 1;
}

bool exists(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// Writes through a new file beside path, renamed over it once complete.
bool write_pem(const std::string &path, mode_t mode, const std::function<bool(FILE *)> &put,
               std::string &error) {
    std::string tmp = path + ".new";
    // A leftover from an interrupted run would make O_EXCL fail. Creating the file anew also makes
    // mode count from the start, as open ignores it for an existing file.
    unlink(tmp.c_str());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return error = "cannot create " + tmp + ": " + strerror(errno), false;
    FILE *raw = fdopen(fd, "w");
    if (!raw) {
        error = "cannot write " + tmp + ": " + strerror(errno);
        close(fd);
        return false;
    }
    bool ok = put(raw) && fflush(raw) == 0 && fsync(fileno(raw)) == 0;
    int saved = errno;
    ok = fclose(raw) == 0 && ok;
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        // With ok still true it was the rename that failed, and errno is its own; otherwise the
        // value saved before fclose is used.
        error = "cannot write " + path + ": " + strerror(ok ? errno : saved);
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

bool make_certificate(const TlsFiles &f, const std::string &host, std::string &error) {
    Owned<EVP_PKEY> key(EVP_EC_gen("P-256"));
    Owned<X509> x(X509_new());
    Owned<BIGNUM> serial(BN_new());
    if (!key || !x || !serial) return error = ssl_error("cannot make a key"), false;
    char name[256] = "matd";
    if (gethostname(name, sizeof name - 1) != 0 || !name[0]) strcpy(name, "matd");
    name[sizeof name - 1] = 0;
    std::string san = "DNS:localhost,IP:127.0.0.1,IP:::1";
    bool plain_name = true;  // a host name that needs no quoting in the extension's text
    for (const char *p = name; *p; ++p)
        plain_name =
            plain_name && (isalnum(static_cast<unsigned char>(*p)) || *p == '-' || *p == '.');
    // The list is comma-separated text, so a comma in the name would begin another entry. A
    // board-7 adds DNS:board-7; mat_1 is left out because of its underscore.
    if (plain_name) san += std::string(",DNS:") + name;
    // A wildcard is no address a client connects to, and the loopback ones are listed already. Any
    // other host has to be a numeric address, or the IP entry fails and the certificate with it.
    if (host != "0.0.0.0" && host != "::" && host != "127.0.0.1" && host != "::1")
        san += ",IP:" + host;
    // Runs in order up to the first failure. Version value 2 means X.509 v3, which extensions
    // need. The start lies 3600 seconds back, so a client clock up to an hour slow still accepts
    // the certificate; 3650 days give 315,360,000 seconds. Signing comes last because the
    // signature covers the fields set before it.
    bool ok =
        BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
        BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(x.get())) &&
        X509_set_version(x.get(), 2) == 1 && X509_gmtime_adj(X509_getm_notBefore(x.get()), -3600) &&
        X509_gmtime_adj(X509_getm_notAfter(x.get()), VALID_DAYS * 24 * 3600) &&
        X509_set_pubkey(x.get(), key.get()) == 1 &&
        X509_NAME_add_entry_by_txt(X509_get_subject_name(x.get()), "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char *>(name), -1, -1, 0) == 1 &&
        X509_set_issuer_name(x.get(), X509_get_subject_name(x.get())) == 1 &&
        add_ext(x.get(), NID_basic_constraints, "critical,CA:FALSE") &&
        add_ext(x.get(), NID_key_usage, "critical,digitalSignature") &&
        add_ext(x.get(), NID_ext_key_usage, "serverAuth") &&
        add_ext(x.get(), NID_subject_alt_name, san) &&
        X509_sign(x.get(), key.get(), EVP_sha256()) > 0;
    if (!ok) return error = ssl_error("cannot make a certificate"), false;
    // The key first: a certificate is never left without its key.
    return write_pem(
               f.key, 0600,
               [&](FILE *out) {
                   return PEM_write_PrivateKey(out, key.get(), nullptr, nullptr, 0, nullptr,
                                               nullptr) == 1;
               },
               error) &&
           write_pem(
               f.cert, 0644, [&](FILE *out) { return PEM_write_X509(out, x.get()) == 1; }, error);
}

}  // namespace

// Existing files are used as they stand, without a look inside. If one of the two is missing, both
// are made again and the survivor is replaced, so the fingerprint changes. Only the last directory
// of state_dir is created.
bool own_certificate(const std::string &state_dir, const std::string &host, TlsFiles &out,
                     std::string &error) {
    if (mkdir(state_dir.c_str(), 0755) != 0 && errno != EEXIST)
        return error = "cannot create " + state_dir + ": " + strerror(errno), false;
    out.cert = state_dir + "/tls-cert.pem";
    out.key = state_dir + "/tls-key.pem";
    out.made = false;
    if (exists(out.cert) && exists(out.key)) return true;
    if (!make_certificate(out, host, error)) return false;
    out.made = true;
    return true;
}

bool tls_context(boost::asio::ssl::context &ctx, const TlsFiles &files, std::string &error) {
    struct stat st {};
    if (stat(files.key.c_str(), &st) != 0)
        return error = "cannot read the TLS key " + files.key + ": " + strerror(errno), false;
    // One group or other bit is enough to refuse the key: 0640 fails on the group's read bit,
    // while 0600 and 0400 pass.
    if (st.st_mode & (S_IRWXG | S_IRWXO))
        return error =
                   "the TLS key " + files.key + " must be readable by matd's user only (chmod 600)",
               false;
    SSL_CTX *c = ctx.native_handle();
    SSL_CTX_set_options(c, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION |
                               SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_TICKET);
    if (SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_cipher_list(c, TLS12_CIPHERS) != 1 ||
        SSL_CTX_set_ciphersuites(c, TLS13_SUITES) != 1 ||
        SSL_CTX_set1_groups_list(c, "X25519:P-256:P-384") != 1)
        return error = ssl_error("cannot set up TLS"), false;
    if (SSL_CTX_use_certificate_chain_file(c, files.cert.c_str()) != 1)
        return error = ssl_error("the TLS certificate " + files.cert), false;
    if (SSL_CTX_use_PrivateKey_file(c, files.key.c_str(), SSL_FILETYPE_PEM) != 1)
        return error = ssl_error("the TLS key " + files.key), false;
    // Refuses a certificate and key that do not belong together here, not at the first handshake.
    if (SSL_CTX_check_private_key(c) != 1)
        return error = ssl_error("the TLS key " + files.key + " and its certificate"), false;
    return true;
}

// Hashes the certificate's DER form, so the layout of the PEM text does not matter. The 32 digest
// bytes become 64 hex digits and 31 colons, 95 characters; byte 0xAB gives A from its high four
// bits and B from its low four.
std::string certificate_fingerprint(const std::string &cert_file) {
    Owned<FILE> f(fopen(cert_file.c_str(), "r"));
    if (!f) return "";
    Owned<X509> x(PEM_read_X509(f.get(), nullptr, nullptr, nullptr));
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    if (!x || X509_digest(x.get(), EVP_sha256(), md, &n) != 1) return "";
    static const char HEX[] = "0123456789ABCDEF";
    std::string s;
    for (unsigned i = 0; i < n; ++i) {
        if (i) s += ':';
        s += HEX[md[i] >> 4];
        s += HEX[md[i] & 15];
    }
    return s;
}

}  // namespace matd
