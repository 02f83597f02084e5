/*
 * Builds request paths and JSON bodies by joining fixed text around the values as given, without
 * escaping. lease_path checks its id for use in a path. Rates are written in the classic locale,
 * so the decimal mark is always a point.
 */
#include "client/request_bodies.hpp"

#include <locale>
#include <sstream>

#include "text/safe_text.hpp"

namespace pelorin {

std::string lease_path(const std::string& lease_id, const char* action) {
    // The lease id comes from a coordinator reply and becomes one path segment, so it is checked
    // for that place before joining.
    require_safe_text("Coordinator sent", "lease_id", lease_id, TextPlace::path_segment);
    return "/api/v1/leases/" + lease_id + "/" + action;
}

std::string rate_text(double starts_per_second) {
    std::ostringstream out;
    // Under a user locale 1234.5 could come out as "1,234.5" or "1234,5", neither of them a JSON
    // number.
    out.imbue(std::locale::classic());
    // Default precision is 6 significant digits: 1234567.0 gives "1.23457e+06", and 12.5 gives
    // "12.5".
    out << starts_per_second;
    return out.str();
}

std::string registration_body(const std::string& challenge_id, std::uint64_t solution, const std::string& client_id,
                              const std::string& hardware_hash, const std::string& build_hash,
                              const std::string& nickname) {
    // The solution is sent quoted as decimal text: 42 becomes "42".
    return "{\"challenge_id\":\"" + challenge_id + "\",\"solution\":\"" + std::to_string(solution) + "\",\"nickname\":\"" +
           (nickname.empty() ? std::string("Anonymous") : nickname) + "\",\"client_id\":\"" + client_id +
           "\",\"hardware_hash\":\"" + hardware_hash + "\",\"build_hash\":\"" + build_hash + "\"}";
}

std::string names_body(const std::string& nickname, const std::string& team) {
    // An empty team is sent as "", not left out.
    return "{\"nickname\":\"" + (nickname.empty() ? std::string("Anonymous") : nickname) + "\",\"team\":\"" + team + "\"}";
}

std::string benchmark_body(const std::string& build_hash, const std::string& backend_name, double starts_per_second) {
    return "{\"build_hash\":\"" + build_hash + "\",\"backend\":\"" + backend_name +
           "\",\"profile\":\"balanced\",\"starts_per_second\":" + rate_text(starts_per_second) + "}";
}

std::string acquire_body(double starts_per_second, const std::string& proof_hash) {
    return "{\"starts_per_second\":" + rate_text(starts_per_second) + ",\"proof_hash\":\"" + proof_hash + "\"}";
}

// The offset is quoted too: 5 gives {"progress":"5"}.
std::string heartbeat_body(std::uint64_t offset) { return "{\"progress\":\"" + std::to_string(offset) + "\"}"; }

// result_json goes in unquoted as a JSON value, so it must already be valid JSON.
std::string complete_body(const std::string& result_json) { return "{\"result\":" + result_json + "}"; }

}  // namespace pelorin
