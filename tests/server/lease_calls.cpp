/*
 * Gives the server's process tests their shared steps: adding and serving a four-unit campaign,
 * running an operator command against an expected status, and a worker's acquire and complete.
 * Failures are recorded through gtest rather than thrown, and a non-200 reply yields an empty
 * object, so callers' `value` lookups fall back to defaults.
 */
#include "tests/server/lease_calls.hpp"

#include <gtest/gtest.h>

namespace pelorin::test_support {

void serve_campaign(CoordinatorProcess& c, std::vector<std::string> flags) {
    // 4295229440 is 2^32 + 4·2^16, so units of 2^16 make exactly four.
    const CommandResult r = c.command({"campaign", "add", "--begin", "2^32", "--end", "4295229440", "--unit-size", "2^16"});
    // On failure ASSERT returns from this helper only: the server is not started, and the caller
    // goes on.
    ASSERT_EQ(r.status, 0) << r.err;
    flags.insert(flags.end(), {"--difficulty-bits", "4"});
    c.serve(flags);
}

std::string run_ok(const CoordinatorProcess& c, const std::vector<std::string>& args, int want) {
    const CommandResult r = c.command(args);
    std::string line;
    for (const std::string& a : args) line += a + " ";
    EXPECT_EQ(r.status, want) << line << "\nout: " << r.out << "\nerr: " << r.err;
    // An expected failure returns stderr, where the command writes its refusal.
    return want == 0 ? r.out : r.err;
}

nlohmann::json acquire_unit(const CoordinatorProcess& c, const TestWorker& w, const char* starts_per_second) {
    const HttpsReply r = call_as(c, w, "POST", "/api/v1/leases/acquire",
                                 std::string(R"({"starts_per_second":)") + starts_per_second + R"(,"proof_hash":"h"})");
    EXPECT_EQ(r.status, 200) << w.worker_id << " from " << w.source << ": " << r.body;
    return r.status == 200 ? nlohmann::json::parse(r.body) : nlohmann::json::object();
}

nlohmann::json complete_unit(const CoordinatorProcess& c, const TestWorker& w, const nlohmann::json& lease,
                             const std::string& body) {
    // A lease without `lease_id` yields the path "/api/v1/leases//complete".
    const HttpsReply r = call_as(c, w, "POST", "/api/v1/leases/" + lease.value("lease_id", "") + "/complete", body);
    EXPECT_EQ(r.status, 200) << w.worker_id << ": " << r.body;
    return r.status == 200 ? nlohmann::json::parse(r.body) : nlohmann::json::object();
}

}  // namespace pelorin::test_support
