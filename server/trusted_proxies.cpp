/*
 * Holds trusted networks, each as a prefix length plus the network_key of its address at that
 * length, and picks the client's address out of X-Forwarded-For. add validates and stores one
 * entry. contains compares an address's key at each stored length with the stored key.
 * client_address believes the header only when the direct peer is listed.
 */
#include "server/trusted_proxies.hpp"

#include <arpa/inet.h>

#include <stdexcept>

namespace pelorin::server {
namespace {

enum class Family { none, v4, v6 };

Family family_of(const std::string& address) {
    unsigned char bytes[16];
    if (inet_pton(AF_INET, address.c_str(), bytes) == 1) return Family::v4;
    if (inet_pton(AF_INET6, address.c_str(), bytes) == 1) return Family::v6;
    return Family::none;
}

// Blanks are spaces and tabs; an all-blank item becomes empty, which family_of then refuses.
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

void TrustedProxies::add(const std::string& text) {
    const auto fail = [&text] {
        throw std::invalid_argument("a trusted proxy is an address or a network such as 10.0.0.0/8 or 2001:db8::/32, not " +
                                    text);
    };
    const auto slash = text.find('/');
    const std::string address = text.substr(0, slash);
    const Family family = family_of(address);
    if (family == Family::none) fail();
    const int most = family == Family::v4 ? 32 : 128;
    int bits = most;
    if (slash != std::string::npos) {
        const std::string digits = text.substr(slash + 1);
        // At most three digits keeps stoi from overflowing; "/33" on IPv4 or "/129" on IPv6 then
        // fails below.
        if (digits.empty() || digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string::npos) fail();
        bits = std::stoi(digits);
        if (bits > most) fail();
    }
    NetworkPrefixes prefixes;
    // The family not given keeps its full width.
    prefixes.ipv4_bits = family == Family::v4 ? bits : 32;
    prefixes.ipv6_bits = family == Family::v6 ? bits : 128;
    networks_.push_back(Network{prefixes, network_key(address, prefixes)});
}

bool TrustedProxies::contains(const std::string& address) const {
    for (const Network& n : networks_)
        if (network_key(address, n.prefixes) == n.key) return true;
    return false;
}

std::string TrustedProxies::client_address(const std::string& peer, const std::vector<std::string>& forwarded_for) const {
    if (!contains(peer)) return peer;
    std::vector<std::string> hops;
    for (const std::string& value : forwarded_for) {
        std::size_t at = 0;
        for (;;) {
            const auto comma = value.find(',', at);
            // Each comma-separated item becomes a hop, empty items included.
            hops.push_back(trimmed(value.substr(at, comma == std::string::npos ? std::string::npos : comma - at)));
            if (comma == std::string::npos) break;
            at = comma + 1;
        }
    }
    // The proxies append the address they saw: the nearest untrusted one is the client.
    for (auto hop = hops.rbegin(); hop != hops.rend(); ++hop) {
        if (family_of(*hop) == Family::none) return peer;
        if (!contains(*hop)) return *hop;
    }
    return peer;
}

}  // namespace pelorin::server
