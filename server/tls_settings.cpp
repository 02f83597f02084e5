/*
 * Sets up an OpenSSL server context in this order: a TLS 1.2 floor with ECDHE and AEAD suites,
 * server-chosen ciphers, a server-side session cache bounded by limits.hpp, then the certificate
 * store's pair. Any refused setting throws.
 */
#include "server/tls_settings.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <stdexcept>
#include <string>

#include "server/limits.hpp"

namespace pelorin::server {
namespace {

[[noreturn]] void refuse(const char* what) {
    // Takes OpenSSL's earliest queued error for the message, then clears the queue so that a later
    // failure does not report it again.
    char text[256] = "";
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    ERR_clear_error();
    throw std::runtime_error(std::string("cannot set up TLS: ") + what + ": " + text);
}

}  // namespace

void apply_tls_settings(SSL_CTX* ctx, CertificateStore& certificates) {
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) refuse("the TLS 1.2 floor");
    if (SSL_CTX_set_cipher_list(ctx, kTls12Suites) != 1) refuse("the TLS 1.2 suites");
    SSL_CTX_set_options(ctx, SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
    // Workers open a connection per request: a resumed session skips the certificate's
    // signature (and on TLS 1.2 the key exchange).
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_SERVER);
    SSL_CTX_sess_set_cache_size(ctx, kTlsSessionCacheSize);
    SSL_CTX_set_timeout(ctx, kTlsSessionLifetimeSeconds);
    static const unsigned char context_id[] = "pelorin";
    // Resumed sessions are bound to this id; sizeof counts the closing zero, hence the minus one.
    SSL_CTX_set_session_id_context(ctx, context_id, sizeof context_id - 1);
    certificates.attach(ctx);
}

}  // namespace pelorin::server
