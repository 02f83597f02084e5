#pragma once
// Networks the operator bans, written as address/prefix (203.0.113.0/24, 2001:db8::/32), and
// whether a client's address lies in one. An IPv4-mapped IPv6 address counts as its IPv4
// address, as for the networks copies are compared on.
#include <string>

namespace pelorin::server {

// The network with its host bits cleared ("203.0.113.7/24" gives "203.0.113.0/24"). Throws
// std::invalid_argument "a network is written ADDRESS/PREFIX, for example 203.0.113.0/24 or
// 2001:db8::/32: <text>".
std::string canonical_network(const std::string& text);

// Whether `address` lies in `network` (as canonical_network writes it); false for an address
// of the other family or one that is not an address.
bool in_network(const std::string& address, const std::string& network);

}  // namespace pelorin::server
