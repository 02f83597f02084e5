// `pelorin-coordinator copy` between two real databases: a campaign served on SQLite, copied
// to PostgreSQL (the test run's server) and back, each copy equal to it and served on.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/server/lease_calls.hpp"
#include "tests/server/result_bodies.hpp"
#include "tests/support/coordinator_process.hpp"
#include "tests/support/postgres_cluster.hpp"

namespace pelorin::test_support {
namespace {

using nlohmann::json;

// What must be equal on both sides: the export, the campaigns without the last hour's pace
// (it moves with the clock), the workers and bans, the live leases.
json standing(const CoordinatorProcess& c, const std::string& database) {
    json status = json::parse(run_ok(c, {"--database", database, "status", "--json"}));
    for (json& campaign : status.at("campaigns"))
        for (const char* moving : {"units_validated_last_hour", "starts_validated_last_hour", "running_seconds_last_hour",
                                   "starts_per_second", "seconds_left"})
            campaign.erase(moving);
    json workers = json::parse(run_ok(c, {"--database", database, "workers", "--json"}));
    for (json& w : workers.at("workers")) w.erase("last_seen");
    return {{"export", run_ok(c, {"--database", database, "export", "--json"})},
            {"campaigns", status.at("campaigns")},
            {"leases", status.at("leases")},
            {"workers", workers}};
}

TEST(DatabaseCopy, ACampaignMovesToPostgresqlAndBackWithEverythingEqual) {
    CoordinatorProcess c;
    const std::string sqlite = "sqlite:" + c.database().string();
    run_ok(c, {"campaign", "add", "--name", "main", "--begin", "2^32", "--end", "4295229440", "--unit-size", "2^16"});
    c.serve({"--difficulty-bits", "4", "--new-worker-results", "0", "--replication-share", "0", "--fast-result-slack",
             "0", "--recompute-budget", "all", "--register-rate", "0"});
    const TestWorker a = register_test_worker(c, "a", "127.0.1.2", "Åsa"), b = register_test_worker(c, "b", "127.0.2.2");
    for (const TestWorker& w : {a, b}) {
        const json lease = acquire_unit(c, w);
        complete_unit(c, w, lease, verified_body(lease.at("begin"), lease.at("end")));
    }
    acquire_unit(c, a);  // a unit in hand
    run_ok(c, {"workers", "ban", "--network", "198.51.100.0/24", "--reason", "a test"});
    run_ok(c, {"workers", "ban", b.worker_id, "--reason", "a test"});  // truth values cross both ways
    EXPECT_EQ(c.stop(), 0);
    const json original = standing(c, sqlite);
    ASSERT_EQ(original.at("campaigns").at(0).at("units").at("validated"), 2) << original.dump();

    PostgresCluster& postgres = shared_postgres();
    const std::string name = postgres.create_database("copy");
    const std::string pg = postgres.url(name);
    const std::string copied = run_ok(c, {"copy", "--from", sqlite, "--to", pg});
    EXPECT_NE(copied.find("; checked: the rows of each table, units by state and the validated prefix of each campaign, "
                          "and the export (2 validated units) byte for byte\n"),
              std::string::npos)
        << copied;
    EXPECT_EQ(standing(c, pg), original);
    // Into a database that holds data already: refused, nothing written.
    EXPECT_EQ(run_ok(c, {"copy", "--from", sqlite, "--to", pg}, 2),
              "the database " + pg + " already holds data (campaigns); copy into a new, empty database\n");

    // Served on the copy, it goes on from where it was: new ids follow the copied ones.
    c.serve({"--database", pg, "--difficulty-bits", "4", "--new-worker-results", "0", "--replication-share", "0",
             "--fast-result-slack", "0", "--recompute-budget", "all", "--register-rate", "0"});
    const TestWorker d = register_test_worker(c, "d", "127.0.3.2");
    EXPECT_EQ(d.worker_id, "w-3");
    const json third = acquire_unit(c, d);
    EXPECT_EQ(third.value("begin", ""), "4295163904") << third.dump();
    EXPECT_EQ(complete_unit(c, d, third, verified_body(third.at("begin"), third.at("end"))).value("audit", ""), "accepted");
    EXPECT_EQ(c.stop(), 0);

    // And back to a new SQLite file: equal to the PostgreSQL database it came from.
    run_ok(c, {"--database", pg, "campaign", "pause", "main"});
    const json served = standing(c, pg);
    EXPECT_EQ(served.at("campaigns").at(0).at("paused"), true);
    const std::string back = "sqlite:" + (c.folder() / "back.db").string();
    run_ok(c, {"copy", "--from", pg, "--to", back});
    EXPECT_EQ(standing(c, back), served);
    EXPECT_EQ(served.at("campaigns").at(0).at("complete"), false) << "a's unit is still in hand";
    postgres.drop_database(name);
}

}  // namespace
}  // namespace pelorin::test_support
