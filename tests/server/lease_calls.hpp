#pragma once
// What the server's process tests share: a served campaign, an operator's command expected to
// end with a given status, and a test worker's acquire and complete, each expected to be
// answered 200, from the worker's own source: the reply's JSON, or an empty object (with the
// failure recorded) otherwise.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/coordinator_process.hpp"

namespace pelorin::test_support {

// An acquire's body with a plausible rate and proof hash.
inline constexpr const char* kAcquireBody = R"({"starts_per_second":2.5e+06,"proof_hash":"c1ef"})";

// A campaign of four units of 2^16 starts, served with a cheap puzzle and `flags`.
void serve_campaign(CoordinatorProcess& c, std::vector<std::string> flags);
// The command's output (its error output when `want` is not 0), failing the test with
// everything it wrote when its status differs.
std::string run_ok(const CoordinatorProcess& c, const std::vector<std::string>& args, int want = 0);

// `starts_per_second` is the lease request's rate as JSON number text.
nlohmann::json acquire_unit(const CoordinatorProcess& c, const TestWorker& w, const char* starts_per_second = "1e+06");
nlohmann::json complete_unit(const CoordinatorProcess& c, const TestWorker& w, const nlohmann::json& lease,
                             const std::string& body);

}  // namespace pelorin::test_support
