#include "tests/server/test_certificates.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>

namespace pelorin::test_support {
namespace {

// The free function is a template argument, so the deleter carries no state and the unique_ptr
// stays pointer-sized.
template <typename T, void (*Free)(T*)>
struct Freer {
    void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Freer<X509, X509_free>>;

// The callback returns OpenSSL's 1 on success. The file is closed before that result is checked,
// so a failed write still releases the handle.
void write_pem(const std::filesystem::path& path, const std::function<int(std::FILE*)>& write) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) throw std::runtime_error("cannot write " + path.string());
    const int ok = write(f);
    std::fclose(f);
    if (ok != 1) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

void write_self_signed_certificate(const std::filesystem::path& certificate, const std::filesystem::path& key,
                                   TestKey type, long not_before_seconds, long not_after_seconds) {
    Key pkey(type == TestKey::p256 ? EVP_EC_gen("P-256") : EVP_RSA_gen(2048));
    Cert x509(X509_new());
    if (!pkey || !x509) throw std::runtime_error("cannot make a test key");
    // X509 versions count from zero, so 2 means v3, which the extensions added below need.
    X509_set_version(x509.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x509.get()), 1);
    // Offsets are seconds from now, so a negative value gives a time in the past, e.g. -3600 is an
    // hour ago.
    X509_gmtime_adj(X509_getm_notBefore(x509.get()), not_before_seconds);
    X509_gmtime_adj(X509_getm_notAfter(x509.get()), not_after_seconds);
    X509_set_pubkey(x509.get(), pkey.get());
    X509_NAME* name = X509_get_subject_name(x509.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // The issuer is the subject's own name, which makes the certificate self-signed.
    X509_set_issuer_name(x509.get(), name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate is both issuer and subject here, so the extensions are built against itself.
    X509V3_set_ctx(&ctx, x509.get(), x509.get(), nullptr, nullptr, 0);
    for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
                                     std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        if (ext == nullptr) throw std::runtime_error("cannot make a test certificate");
        X509_add_ext(x509.get(), ext, -1);
        // Each extension is freed in the loop once it has been added.
        X509_EXTENSION_free(ext);
    }
    // X509_sign returns the signature length, and 0 on failure.
    if (X509_sign(x509.get(), pkey.get(), EVP_sha256()) == 0) throw std::runtime_error("cannot sign a test certificate");
    write_pem(certificate, [&](std::FILE* f) { return PEM_write_X509(f, x509.get()); });
    // With no cipher the key is written unencrypted.
    write_pem(key, [&](std::FILE* f) { return PEM_write_PrivateKey(f, pkey.get(), nullptr, nullptr, 0, nullptr, nullptr); });
}

}  // namespace pelorin::test_support
