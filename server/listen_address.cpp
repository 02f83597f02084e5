/*
 * Turns the operator's listen text into a ListenAddress, and a host and port back into a URL for
 * messages. Parsing splits at the last colon and takes a bracketed IPv6 host or a plain one;
 * listen_url brackets any host that contains a colon.
 */
#include "server/listen_address.hpp"

#include <stdexcept>

namespace pelorin::server {

ListenAddress parse_listen_address(const std::string& text) {
    const auto refuse = [&] { return std::invalid_argument("listen on ADDR:PORT, for example 0.0.0.0:443 or [::]:443: " + text); };
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) throw refuse();
    std::string host = text.substr(0, colon);
    const std::string port = text.substr(colon + 1);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
        if (host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos) throw refuse();
    } else if (host.empty() || host.find_first_of("[]:") != std::string::npos) {
        throw refuse();
    }
    // At most five digits keep stoi in range before the 65535 check; port 0 passes, meaning any
    // free port.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(port) > 65535)
        throw refuse();
    return ListenAddress{host, std::stoi(port)};
}

std::string listen_url(const std::string& host, int port, const char* scheme) {
    const bool v6 = host.find(':') != std::string::npos;
    return std::string(scheme) + "://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}  // namespace pelorin::server
