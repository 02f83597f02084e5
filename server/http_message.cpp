/*
 * Helpers behind the request and reply types: header lookups that ignore the case of names, a
 * header setter that replaces in place, and decoding of %-escapes and query strings. Lookups scan
 * the header list in order, so the first matching name wins.
 */
#include "server/http_message.hpp"

#include <strings.h>

namespace pelorin::server {
namespace {

bool same_name(std::string_view a, std::string_view b) {
    // Lengths are compared first so strncasecmp covers whole names: "Host" matches "HOST" but not
    // "Hostname".
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string HttpRequest::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (same_name(n, name)) return v;
    return {};
}

std::vector<std::string> HttpRequest::headers_named(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& [n, v] : headers)
        if (same_name(n, name)) values.push_back(v);
    return values;
}

void HttpResponse::set_header(std::string name, std::string value) {
    // Replaces only the first header of that name and keeps its original spelling; later
    // duplicates stay, and only an unseen name is appended.
    for (auto& [n, v] : headers)
        if (same_name(n, name)) {
            v = std::move(value);
            return;
        }
    headers.emplace_back(std::move(name), std::move(value));
}

std::string percent_decode(std::string_view text, bool plus_is_blank) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // An escape needs two more characters, so "%4" at the end or "%zz" falls through and is
        // copied as sent.
        if (c == '%' && i + 2 < text.size()) {
            const int hi = hex_value(text[i + 1]);
            const int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                // Skips the two hex digits; the loop's own ++i then moves past them, so "%41B"
                // yields "AB".
                i += 2;
                continue;
            }
        }
        out.push_back(plus_is_blank && c == '+' ? ' ' : c);
    }
    return out;
}

QueryParams parse_query(std::string_view query) {
    QueryParams params;
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        // Empty pairs, as in "a&&b" or a trailing '&', are dropped; a pair such as "c" with no '='
        // gets an empty value.
        if (pair.empty()) continue;
        const auto eq = pair.find('=');
        if (eq == std::string_view::npos)
            params.emplace_back(percent_decode(pair, true), "");
        else
            params.emplace_back(percent_decode(pair.substr(0, eq), true), percent_decode(pair.substr(eq + 1), true));
    }
    return params;
}

}  // namespace pelorin::server
