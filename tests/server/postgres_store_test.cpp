// The storage cases on PostgreSQL (a database of their own on the test run's server), and what
// only PostgreSQL has: claims that skip a locked unit instead of waiting, instances that
// migrate at once, connections lost and opened again, an unreachable database.
#include <gtest/gtest.h>

#include <pqxx/pqxx>

#include <chrono>
#include <future>
#include <thread>

#include "server/store/bound_text.hpp"
#include "server/store/postgres_migrations.hpp"
#include "server/store/postgres_store.hpp"
#include "tests/server/store_cases.hpp"
#include "tests/support/postgres_cluster.hpp"
#include "wideint/text_forms.hpp"

namespace pelorin::server::test {
namespace {

using pelorin::test_support::shared_postgres;

class PostgresTestDatabase final : public TestDatabase {
public:
    PostgresTestDatabase() : name_(shared_postgres().create_database("pelorin_store")) {}
    ~PostgresTestDatabase() override { shared_postgres().drop_database(name_); }

    std::unique_ptr<Store> open(int schema_version) override {
        return std::make_unique<PostgresStore>(url(), schema_version);
    }
    void stamp_schema_version(int version) override {
        shared_postgres().execute(name_, "UPDATE schema_version SET version = " + std::to_string(version));
    }
    int newest_schema_version() const override { return static_cast<int>(postgres_migrations().size()); }
    std::string url() const { return shared_postgres().url(name_); }
    const std::string& name() const { return name_; }

private:
    std::string name_;
};

INSTANTIATE_TEST_SUITE_P(Postgres, StoreCases,
                         ::testing::Values(StoreEngine{"postgresql",
                                                       [] { return std::make_unique<PostgresTestDatabase>(); }}),
                         engine_name);

UnitRange range(const char* begin, const char* end) { return UnitRange{parse_u128(begin), parse_u128(end), false}; }

std::string registered(Store& store, const std::string& client) {
    store.add_challenge(Challenge{"c-" + client, "n", 0}, 60'000, 100);
    return *store.register_worker(Registration{"c-" + client, client, "", "", "", "", "h-" + client});
}

TEST(PostgresStore, AClaimSkipsAUnitAnotherTransactionHoldsInsteadOfWaiting) {
    PostgresTestDatabase db;
    auto store = db.open(-1);
    store->add_campaign(CampaignDefinition{"c", range("0", "3000"), 1000});
    const std::string a = registered(*store, "a");
    const std::string b = registered(*store, "b");
    ASSERT_EQ(store->claim_unit(ClaimRequest{a, 1, "p", 60'000}).range.begin, parse_u128("0"));

    // Another instance's transaction holds the second unit's row. Had the claim waited for it,
    // it would have run into the lock time-out and failed; it takes the third unit at once.
    pqxx::connection other(db.url());
    pqxx::work held(other);
    held.exec_params("SELECT id FROM units WHERE range_begin = $1 FOR UPDATE", bound_text(parse_u128("1000")));
    const ClaimOutcome got = store->claim_unit(ClaimRequest{b, 1, "p", 60'000});
    ASSERT_EQ(got.kind, ClaimOutcome::Kind::granted);
    EXPECT_EQ(got.range.begin, parse_u128("2000"));
    held.abort();
}

TEST(PostgresStore, InstancesStartingAtOnceMigrateTheDatabaseOnce) {
    PostgresTestDatabase db;
    std::vector<std::future<int>> instances;
    for (int i = 0; i < 4; ++i)
        instances.push_back(std::async(std::launch::async, [&db] { return db.open(-1)->schema_version(); }));
    for (auto& f : instances) EXPECT_EQ(f.get(), db.newest_schema_version());
}

TEST(PostgresStore, ConnectionsCutByTheServerAreOpenedAgain) {
    PostgresTestDatabase db;
    auto store = db.open(-1);
    store->add_campaign(CampaignDefinition{"c", range("0", "2000"), 1000});
    const std::string a = registered(*store, "a");
    // The server ends every session of the database (as a restart does): the pooled
    // connections are dead, and the next operations find new ones.
    shared_postgres().execute("postgres", "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" +
                                              db.name() + "'");
    const ClaimOutcome l = store->claim_unit(ClaimRequest{a, 1, "p", 60'000});
    EXPECT_EQ(l.kind, ClaimOutcome::Kind::granted);
    std::string reason;
    EXPECT_TRUE(store->healthy(reason)) << reason;
}

TEST(PostgresStore, AConnectionTheDatabaseRefusesIsWaitedForInsteadOfFailingTheRequest) {
    PostgresTestDatabase db;
    db.open(-1);
    // A role the database lets open two connections, as max_connections does once every
    // instance's pool is full; this store may open eight.
    const std::string role = db.name() + "_few";
    shared_postgres().execute(db.name(), "CREATE ROLE " + role + " LOGIN CONNECTION LIMIT 2; GRANT ALL ON ALL TABLES " +
                                             "IN SCHEMA public TO " + role + "; GRANT ALL ON ALL SEQUENCES IN SCHEMA " +
                                             "public TO " + role);
    std::string url = db.url();
    url.replace(url.find("user=postgres"), 13, "user=" + role);
    {
        PostgresStore store(url, -1, false, 8);
        store.add_campaign(CampaignDefinition{"c", range("0", "3000"), 1000});
        std::vector<std::string> workers, leases;
        for (const char* client : {"a", "b", "c"}) {
            workers.push_back(registered(store, client));
            leases.push_back(store.claim_unit(ClaimRequest{workers.back(), 1, "p", 60'000}).lease_id);
        }
        const auto beat = [&](std::size_t i) { return store.heartbeat(workers[i], leases[i], 1, 60'000).kind; };
        // Two heartbeats wait on their units' row locks, each on one of the two connections.
        pqxx::connection other(db.url());
        pqxx::work held(other);
        held.exec_params("SELECT id FROM units WHERE range_begin < $1 FOR UPDATE", bound_text(parse_u128("2000")));
        std::vector<std::future<HeartbeatOutcome::Kind>> waiting;
        for (std::size_t i = 0; i < 2; ++i) waiting.push_back(std::async(std::launch::async, beat, i));
        pqxx::connection watcher(db.url());
        for (int seen = 0; seen < 2;) {
            pqxx::nontransaction look(watcher);
            seen = look.exec_params1("SELECT count(*) FROM pg_stat_activity WHERE usename = $1 AND wait_event_type = "
                                     "'Lock'",
                                     role)[0]
                       .as<int>();
            if (seen < 2) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // The third needs a third connection, which the database refuses: it waits for one of
        // the two and gets it once the locks go.
        auto third = std::async(std::launch::async, beat, std::size_t{2});
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        held.abort();
        EXPECT_EQ(third.get(), HeartbeatOutcome::Kind::alive);
        for (auto& w : waiting) EXPECT_EQ(w.get(), HeartbeatOutcome::Kind::alive);
    }
    shared_postgres().execute(db.name(), "DROP OWNED BY " + role + "; DROP ROLE " + role);
}

TEST(PostgresStore, AnUnreachableDatabaseIsNamedWithoutItsPassword) {
    const struct {
        std::string url;
        std::string shown;
    } cases[] = {
        {"postgresql://pelorin:s3cret@127.0.0.1:1/campaign", "postgresql://pelorin:***@127.0.0.1:1/campaign"},
        {"postgresql:///campaign?host=/nonexistent-folder&password=s3cret", "password=***"},
    };
    for (const auto& c : cases) {
        try {
            PostgresStore store(c.url);
            ADD_FAILURE() << c.url << " was reached";
        } catch (const std::runtime_error& e) {
            const std::string message = e.what();
            EXPECT_EQ(message.rfind("cannot connect to the database ", 0), 0u) << message;
            EXPECT_NE(message.find(c.shown), std::string::npos) << message;
            EXPECT_EQ(message.find("s3cret"), std::string::npos) << message;
        }
    }
}

TEST(PostgresStore, BackupNamesPostgresqlsOwnTools) {
    PostgresTestDatabase db;
    auto store = db.open(-1);
    try {
        store->backup_to("/tmp/never-written.db");
        ADD_FAILURE() << "backup wrote a file";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("pg_dump"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("pg_restore"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(std::filesystem::exists("/tmp/never-written.db"));
}

}  // namespace
}  // namespace pelorin::server::test
