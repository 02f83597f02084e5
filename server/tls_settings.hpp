#pragma once
// What the server's TLS offers: TLS 1.2 and later; on TLS 1.2 only suites with forward
// secrecy (ECDHE) and an AEAD cipher (TLS 1.3's suites are all of that kind); no
// renegotiation; resumption through tickets and a session cache; the certificate store's pair.
#include "server/certificate_store.hpp"

namespace pelorin::server {

// The TLS 1.2 suites offered, in OpenSSL's cipher-list syntax.
inline constexpr const char* kTls12Suites = "ECDHE+AESGCM:ECDHE+CHACHA20";

// Throws std::runtime_error "cannot set up TLS: <reason>" when OpenSSL refuses a setting.
void apply_tls_settings(SSL_CTX* ctx, CertificateStore& certificates);

}  // namespace pelorin::server
