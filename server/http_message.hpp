#pragma once
// A request and its reply as the server's handlers see them: no type of the HTTP library
// reaches a handler, so the listener can change without them.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/query_params.hpp"

namespace pelorin::server {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method;
    std::string target;  // as sent: the path and the query, still %-encoded
    std::string path;    // %-decoded
    QueryParams query;   // decoded ('+' is a blank), in the order given
    HttpHeaders headers;
    std::string body;
    std::string address;  // the client's IP address

    // The first value of a header (names compare without case), "" when absent.
    std::string header(std::string_view name) const;
    // Every value of a header, in the order sent.
    std::vector<std::string> headers_named(std::string_view name) const;
};

struct HttpResponse {
    int status = 200;
    HttpHeaders headers;  // Content-Type, Content-Length and Connection are the listener's
    std::string content_type = "application/json";
    std::string body;

    // A reply made piece by piece on the handler's thread, for replies that must be paced or
    // are too large to hold (the development coordinator's faults): the status and headers go
    // out first, then each piece as soon as it is written; nothing ends the reply. With
    // content_length the reply says its length (a reply that ends short cuts the
    // connection); without, it is sent in chunks.
    std::function<std::optional<std::string>()> next_piece;
    std::optional<std::uint64_t> content_length;
    // No reply at all: the connection is cut in both directions.
    bool cut_connection = false;

    void set_header(std::string name, std::string value);
};

// %XX decoded; with plus_is_blank a '+' is a blank (query strings). Bad escapes stay as sent.
std::string percent_decode(std::string_view text, bool plus_is_blank);
// "a=1&b=&c" as name/value pairs, decoded, in the order given.
QueryParams parse_query(std::string_view query);

}  // namespace pelorin::server
