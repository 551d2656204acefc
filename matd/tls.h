// HTTPS for matd's listener: the server context (TLS 1.2 and 1.3 only, forward-secret AEAD
// ciphers), the certificate given or the self-signed one matd makes in its state folder on
// first start, and its SHA-256 fingerprint for the fitter to check once.
#ifndef MATD_TLS_H
#define MATD_TLS_H

#include <boost/asio/ssl/context.hpp>
#include <string>

namespace matd {

struct TlsFiles {
    std::string cert, key;
    bool made = false;  // made just now
};

// STATE_DIR/tls-cert.pem and tls-key.pem, made (key mode 600) when either is missing. host:
// the listening address, named in the certificate beside localhost and the board's host name.
bool own_certificate(const std::string &state_dir, const std::string &host, TlsFiles &out,
                     std::string &error);

// The context for the certificate chain and key (the key readable by matd's user only).
bool tls_context(boost::asio::ssl::context &ctx, const TlsFiles &files, std::string &error);

// "AB:01:..." of the certificate file's first certificate; empty on failure.
std::string certificate_fingerprint(const std::string &cert_file);

}  // namespace matd

#endif
