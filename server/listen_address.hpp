#pragma once
// Where a listener binds, as the operator writes it (--listen, --metrics-listen), and the URL
// the start-up lines and messages show for it.
#include <string>

namespace pelorin::server {

struct ListenAddress {
    std::string host;  // as getaddrinfo takes it: "0.0.0.0", "::", "127.0.0.1", a name
    int port = 0;      // 0: any free port
};

// "HOST:PORT" or "[IPv6]:PORT". Throws std::invalid_argument "listen on ADDR:PORT, for
// example 0.0.0.0:443 or [::]:443: <text>".
ListenAddress parse_listen_address(const std::string& text);
// https://HOST:PORT (or another scheme), with brackets around an IPv6 address.
std::string listen_url(const std::string& host, int port, const char* scheme = "https");

}  // namespace pelorin::server
