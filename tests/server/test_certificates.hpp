#pragma once
// Self-signed certificates for 127.0.0.1 with the key type and validity a test asks for:
// expired, not yet valid, RSA where the server's own are P-256.
#include <filesystem>

namespace pelorin::test_support {

enum class TestKey { p256, rsa2048 };

// Writes the certificate and its key as PEM. Its validity runs from now + not_before_seconds
// to now + not_after_seconds (negative: in the past). Throws std::runtime_error on failure.
void write_self_signed_certificate(const std::filesystem::path& certificate, const std::filesystem::path& key,
                                   TestKey type, long not_before_seconds, long not_after_seconds);

}  // namespace pelorin::test_support
