/*
 * Loads the leaf certificate, any intermediates after it, and the private key from two PEM files
 * into a Pair, and checks that the key belongs to the leaf. The current Pair is published through
 * a shared pointer guarded by a mutex. reload builds a fresh Pair without holding the lock and
 * swaps it in only once it has loaded and is currently valid, so a failed reload leaves the old
 * pair serving. attach makes install the context's certificate callback; on each handshake it
 * copies the current pointer under the lock and hands the pair's objects to the connection.
 */
#include "server/certificate_store.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <string>

namespace pelorin::server {

// Owns the three OpenSSL objects. The destructor frees whichever were set, so a load that throws
// halfway still releases what it had read.
struct CertificateStore::Pair {
    X509* leaf = nullptr;
    STACK_OF(X509)* chain = nullptr;  // the intermediates that follow the leaf in its file
    EVP_PKEY* key = nullptr;
    ~Pair() {
        X509_free(leaf);
        sk_X509_pop_free(chain, X509_free);
        EVP_PKEY_free(key);
    }
};

namespace {

// Turns the oldest queued OpenSSL error into text, or keeps the preset message when the queue
// holds no code. It then clears the queue so later reads start clean.
std::string openssl_reason() {
    const unsigned long code = ERR_get_error();
    char text[256] = "no certificate or key found";
    if (code != 0) ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    return text;
}

// Closes the file on every way out of load, the throws included.
struct File {
    std::FILE* f;
    ~File() {
        if (f != nullptr) std::fclose(f);
    }
};

}  // namespace

CertificateStore::CertificateStore(std::filesystem::path certificate, std::filesystem::path key)
    : certificate_(std::move(certificate)), key_(std::move(key)), current_(load()) {}

CertificateStore::~CertificateStore() = default;

std::shared_ptr<const CertificateStore::Pair> CertificateStore::load() const {
    auto pair = std::make_shared<Pair>();
    const std::string cert_what = "cannot load the certificate " + certificate_.string() + ": ";
    File cf{std::fopen(certificate_.c_str(), "rb")};
    if (cf.f == nullptr) throw std::runtime_error(cert_what + "cannot open the file");
    pair->leaf = PEM_read_X509(cf.f, nullptr, nullptr, nullptr);
    if (pair->leaf == nullptr) throw std::runtime_error(cert_what + openssl_reason());
    pair->chain = sk_X509_new_null();
    while (X509* more = PEM_read_X509(cf.f, nullptr, nullptr, nullptr)) sk_X509_push(pair->chain, more);
    ERR_clear_error();  // the end of the file

    const std::string key_what = "cannot load the key " + key_.string() + ": ";
    File kf{std::fopen(key_.c_str(), "rb")};
    if (kf.f == nullptr) throw std::runtime_error(key_what + "cannot open the file");
    pair->key = PEM_read_PrivateKey(kf.f, nullptr, nullptr, nullptr);
    if (pair->key == nullptr) throw std::runtime_error(key_what + openssl_reason());
    // Only a result of 1 means the key's public half matches the leaf.
    if (X509_check_private_key(pair->leaf, pair->key) != 1) {
        ERR_clear_error();
        throw std::runtime_error(key_what + "it is not the key of " + certificate_.string());
    }
    return pair;
}

namespace {

std::string certificate_time(const ASN1_TIME* time) {
    std::tm tm{};
    if (ASN1_TIME_to_tm(time, &tm) != 1) return "an unreadable time";
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

}  // namespace

void CertificateStore::reload() {
    std::shared_ptr<const Pair> fresh = load();
    // A certificate no client would accept now must not replace one they do.
    const std::string what = "cannot load the certificate " + certificate_.string() + ": ";
    // X509_cmp_current_time returns -1 when the time is at or before now, 1 when it is later, and
    // 0 on error. So these tests also refuse a time that cannot be compared.
    if (X509_cmp_current_time(X509_get0_notAfter(fresh->leaf)) <= 0)
        throw std::runtime_error(what + "it expired at " + certificate_time(X509_get0_notAfter(fresh->leaf)));
    if (X509_cmp_current_time(X509_get0_notBefore(fresh->leaf)) >= 0)
        throw std::runtime_error(what + "it is not valid before " + certificate_time(X509_get0_notBefore(fresh->leaf)));
    // The lock covers only the swap; a handshake that copied the old pointer keeps the old pair
    // alive until it drops it.
    std::lock_guard lock(mutex_);
    current_ = std::move(fresh);
}

void CertificateStore::attach(SSL_CTX* ctx) { SSL_CTX_set_cert_cb(ctx, &CertificateStore::install, this); }

int CertificateStore::install(SSL* ssl, void* self) {
    auto* store = static_cast<CertificateStore*>(self);
    std::shared_ptr<const Pair> pair;
    {
        std::lock_guard lock(store->mutex_);
        pair = store->current_;
    }
    // The connection takes its own references, so a reload never pulls a pair from under it.
    return SSL_use_cert_and_key(ssl, pair->leaf, pair->key, pair->chain, 1) == 1 ? 1 : 0;
}

}  // namespace pelorin::server
