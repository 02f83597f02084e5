/*
 * Parses a network text into its address, prefix length and family, then relies on network_key at
 * that prefix length. canonical_network turns the key back into address text, and in_network
 * compares an address's key with the network's own key.
 */
#include "server/network_ban.hpp"

#include <arpa/inet.h>

#include <array>
#include <stdexcept>

#include "server/network_key.hpp"

namespace pelorin::server {
namespace {

struct Network {
    std::string address;
    int bits = 0;
    bool v4 = true;
};

Network parse(const std::string& text) {
    const auto fail = [&text]() -> Network {
        throw std::invalid_argument(
            "a network is written ADDRESS/PREFIX, for example 203.0.113.0/24 or 2001:db8::/32: " + text);
    };
    const auto slash = text.find('/');
    if (slash == std::string::npos || slash + 1 == text.size() || text.size() - slash > 4) return fail();
    Network n;
    n.address = text.substr(0, slash);
    for (char c : text.substr(slash + 1)) {
        if (c < '0' || c > '9') return fail();
        n.bits = n.bits * 10 + (c - '0');
    }
    std::array<unsigned char, 16> bytes{};
    if (inet_pton(AF_INET, n.address.c_str(), bytes.data()) == 1) n.v4 = true;
    else if (inet_pton(AF_INET6, n.address.c_str(), bytes.data()) == 1) n.v4 = false;
    else return fail();
    // Only digits were accepted above, so the prefix is never negative; this check caps it at the
    // family's width.
    if (n.bits > (n.v4 ? 32 : 128)) return fail();
    return n;
}

// The key network_key gives an address at the network's own prefix length.
std::string key_at(const std::string& address, const Network& n) {
    NetworkPrefixes prefixes;
    (n.v4 ? prefixes.ipv4_bits : prefixes.ipv6_bits) = n.bits;
    return network_key(address, prefixes);
}

}  // namespace

std::string canonical_network(const std::string& text) {
    const Network n = parse(text);
    const std::string key = key_at(n.address, n);  // "4:a.b.c.d/n" or "6:<32 hex digits>/n"
    // Dropping "4:" leaves the IPv4 form as it is. IPv6 decodes the 32 hex digits into 16 bytes so
    // that inet_ntop writes the compressed form: 2001:db8::1/32 gives 2001:db8::/32.
    if (n.v4) return key.substr(2);
    std::array<unsigned char, 16> bytes{};
    for (std::size_t i = 0; i < 16; ++i) bytes[i] = static_cast<unsigned char>(std::stoi(key.substr(2 + 2 * i, 2), nullptr, 16));
    char out[INET6_ADDRSTRLEN];
    inet_ntop(AF_INET6, bytes.data(), out, sizeof out);
    return std::string(out) + "/" + std::to_string(n.bits);
}

bool in_network(const std::string& address, const std::string& network) {
    try {
        const Network n = parse(network);
        const std::string key = key_at(address, n);
        // The address's key must carry the network's family tag and equal the network's own key,
        // that is, share its first n bits. A malformed network makes parse throw, which reads as
        // no match.
        return key.rfind(n.v4 ? "4:" : "6:", 0) == 0 && key == key_at(n.address, n);
    } catch (const std::invalid_argument&) {
        return false;
    }
}

}  // namespace pelorin::server
