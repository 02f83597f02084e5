#pragma once
// The proxies (load balancers that end TLS) whose X-Forwarded-For the server believes, so that
// the per-address registration limit, the networks copies are compared on and the address a
// worker registered from are the client's, not the proxy's. A header from anyone else is
// ignored: a client could write any address in it.
#include <string>
#include <vector>

#include "server/network_key.hpp"

namespace pelorin::server {

class TrustedProxies {
public:
    // An address ("10.0.0.5", "2001:db8::5") or a network ("10.0.0.0/8", "2001:db8::/32").
    // Throws std::invalid_argument "a trusted proxy is an address or a network such as
    // 10.0.0.0/8 or 2001:db8::/32, not <text>".
    void add(const std::string& text);
    bool empty() const { return networks_.empty(); }
    bool contains(const std::string& address) const;

    // The client's address: `peer` itself, unless it is a trusted proxy; then the nearest
    // address in the X-Forwarded-For values (in the order received, each a comma-separated
    // list) that is not a trusted proxy. `peer` again when the header is absent, or when that
    // address is not an address.
    std::string client_address(const std::string& peer, const std::vector<std::string>& forwarded_for) const;

private:
    struct Network {
        NetworkPrefixes prefixes;  // the network's length, for its family
        std::string key;           // network_key of its address at that length
    };
    std::vector<Network> networks_;
};

}  // namespace pelorin::server
