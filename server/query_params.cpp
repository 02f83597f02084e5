/*
 * Reads the query parameters of a stats request through QueryReader. Each typed read looks its
 * name up with value_of, which also records the name as known and flags a repeat, then checks
 * digits and range or length. A fault is only recorded, with the first one winning, so later reads
 * still return their fallbacks or empty text. fault() comes after every read: it reports that
 * first fault, or else the first parameter that no read asked for, since a name counts as known
 * only once it was read.
 */
#include "server/query_params.hpp"

#include <algorithm>

namespace pelorin::server {
namespace {

// A parameter's name as a message may show it: printable ASCII, at most 64 bytes.
std::string shown(const std::string& name) {
    std::string out;
    // substr keeps at most 64 bytes, and each byte outside 0x20 to 0x7e becomes '?', so a name
    // such as "a\nb" shows as "a?b".
    for (char c : name.substr(0, 64)) out.push_back(c >= 0x20 && c < 0x7f ? c : '?');
    return out;
}

}  // namespace

QueryReader::QueryReader(const QueryParams& params) : params_(params) {}

void QueryReader::fail(std::string message) {
    // Later calls leave the first message in place, so the reply names the earliest bad read.
    if (!fault_) fault_ = std::move(message);
}

const std::string* QueryReader::value_of(const char* name) {
    // Recorded before the lookup, so fault() treats the name as known whether it was absent, given
    // once or repeated.
    known_.emplace_back(name);
    const std::string* found = nullptr;
    for (const auto& [key, value] : params_) {
        if (key != name) continue;
        // A second match records a fault and returns nullptr, so the caller takes the parameter as
        // absent and uses its fallback.
        if (found != nullptr) {
            fail("query parameter " + std::string(name) + " is given more than once");
            return nullptr;
        }
        found = &value;
    }
    return found;
}

int QueryReader::integer(const char* name, int min, int max, int fallback) {
    const std::string* text = value_of(name);
    if (text == nullptr) return fallback;
    // At most 9 digits: no overflow on the way, and anything longer is out of range anyway.
    long long v = 0;
    // Empty text, a sign, a space or more than 9 characters fail; "012" is read as 12, and "-3" or
    // "1e3" fail.
    bool ok = !text->empty() && text->size() <= 9;
    for (char c : *text) ok = ok && c >= '0' && c <= '9';
    if (ok)
        for (char c : *text) v = v * 10 + (c - '0');
    if (!ok || v < min || v > max) {
        fail("query parameter " + std::string(name) + " must be a whole number from " + std::to_string(min) + " to " +
             std::to_string(max));
        return fallback;
    }
    return static_cast<int>(v);
}

std::string QueryReader::required_text(const char* name, std::size_t max_bytes) {
    const std::string* text = value_of(name);
    if (text == nullptr || text->empty()) {
        fail("query parameter " + std::string(name) + " is required");
        return {};
    }
    if (text->size() > max_bytes) {
        fail("query parameter " + std::string(name) + " is longer than " + std::to_string(max_bytes) + " bytes");
        return {};
    }
    return *text;
}

std::optional<std::string> QueryReader::optional_text(const char* name, std::size_t max_bytes) {
    // Absent or repeated gives nothing; a given value is checked as required text, so an empty or
    // too long value records a fault and also gives nothing.
    if (value_of(name) == nullptr) return std::nullopt;
    std::string text = required_text(name, max_bytes);
    if (text.empty()) return std::nullopt;
    return text;
}

std::optional<std::string> QueryReader::fault() const {
    if (fault_) return fault_;
    // Without a read fault, the parameters are checked in the order given, and the first one whose
    // name no reader asked for is reported through shown().
    for (const auto& [key, value] : params_)
        if (std::find(known_.begin(), known_.end(), key) == known_.end()) return "unknown query parameter " + shown(key);
    return std::nullopt;
}

}  // namespace pelorin::server
