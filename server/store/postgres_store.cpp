/*
 * Carries out each Store operation on the PostgreSQL pool. Most operations hand a write or read
 * transaction to the engine-neutral store_operations through in_transaction; the health check, the
 * schema version, now_ms and the heartbeat run fixed statements directly with pool_.run. Worker
 * and lease ids arrive as strings and are turned into numbers first. When an id gives no number,
 * the operation returns its default outcome without touching the database. The constructor opens
 * the pool and then migrates the schema, so every later call meets the schema version that was
 * asked for.
 */
#include "server/store/postgres_store.hpp"

#include <stdexcept>
#include <utility>

#include "server/store/ids.hpp"
#include "server/store/postgres_migrations.hpp"
#include "server/store/postgres_store_rows.hpp"
#include "server/store/postgres_transaction.hpp"
#include "server/store/store_operations.hpp"

namespace pelorin::server {
namespace {

using namespace postgres_rows;
using Tx = pqxx::transaction_base;
constexpr auto kWrite = PostgresPool::Kind::write;
constexpr auto kRead = PostgresPool::Kind::read;
constexpr auto kSingle = PostgresPool::Kind::single;

}  // namespace

namespace postgres_rows {

// Takes the clock from the database rather than from this machine, so all instances on one
// database read the same time. The cast to bigint drops any fraction of a millisecond. The
// statement is named once, on the first call, and kept in a function-local static.
std::int64_t now_ms(Tx& tx) {
    static const SqlText kNow = named_sql("SELECT (extract(epoch FROM now()) * 1000)::bigint");
    return int64(exec1(tx, kNow)[0]);
}

}  // namespace postgres_rows

// pool_ is built in the initializer list, so migrate_postgres can already run its transactions on
// it. A failure to connect or to migrate throws out of the constructor, and no store is made.
PostgresStore::PostgresStore(const std::string& url, int schema_version, bool create, std::size_t connections)
    : pool_(url, connections) {
    migrate_postgres(pool_, schema_version, create);
}

int PostgresStore::schema_version() {
    return pool_.run(kRead, [](Tx& tx) { return postgres_schema_version(tx); });
}

// Two separate transactions: a read that asks pg_is_in_recovery, then a committed write to the
// health row. An exception from either, a lost connection included, becomes the reason and the
// answer false, so the caller never sees a throw.
bool PostgresStore::healthy(std::string& reason) {
    try {
        // A database that answers but cannot take a result (a standby in recovery) is not
        // healthy: the load balancer should send workers elsewhere.
        static const SqlText kInRecovery = named_sql("SELECT pg_is_in_recovery()");
        // Negated: pg_is_in_recovery is true on a standby, so writable is true only on a server
        // that is not in recovery. A null answer reads as false through boolean(), which makes
        // writable true.
        const bool writable = pool_.run(kRead, [](Tx& tx) { return !boolean(exec1(tx, kInRecovery)[0]); });
        if (!writable) {
            reason = "the database is a read-only standby";
            return false;
        }
        // A real write, committed: a full disk or a database set read-only is seen here.
        static const SqlText kHealthWrite = named_sql(
            "INSERT INTO health (id, checked_ms) VALUES (1, (extract(epoch FROM now()) * 1000)::bigint) "
            "ON CONFLICT (id) DO UPDATE SET checked_ms = EXCLUDED.checked_ms");
        // The upsert on id 1 keeps the health table at one row however often this runs. checked_ms
        // is the database's now() in milliseconds.
        pool_.run(kWrite, [](Tx& tx) { exec(tx, kHealthWrite); });
        return true;
    } catch (const std::exception& e) {
        reason = e.what();
        return false;
    }
}

void PostgresStore::add_campaign(const CampaignDefinition& definition) {
    // The check runs before any transaction is taken, outside the pool's reruns, so it runs once
    // per call.
    store_operations::check_campaign(definition);
    in_transaction(pool_, kWrite, [&](SqlTransaction& tx) { store_operations::add_campaign(tx, definition); });
}

void PostgresStore::set_campaign_paused(const std::string& name, bool paused) {
    in_transaction(pool_, kWrite, [&](SqlTransaction& tx) { store_operations::set_campaign_paused(tx, name, paused); });
}

ReopenOutcome PostgresStore::reopen_set_aside(const std::string& name, unsigned set_aside_after) {
    return in_transaction(pool_, kWrite, [&](SqlTransaction& tx) {
        return store_operations::reopen_set_aside(tx, name, set_aside_after);
    });
}

// One REPEATABLE READ snapshot, so every definition in the list comes from the same moment of the
// database.
std::vector<CampaignDefinition> PostgresStore::campaigns() {
    return in_transaction(pool_, kRead, [](SqlReader& tx) { return store_operations::campaigns(tx); });
}

void PostgresStore::add_challenge(const Challenge& challenge, std::int64_t lifetime_ms, std::int64_t max_open) {
    in_transaction(pool_, kWrite, [&](SqlTransaction& tx) {
        store_operations::add_challenge(tx, challenge, lifetime_ms, max_open);
    });
}

std::optional<Challenge> PostgresStore::find_challenge(const std::string& id) {
    return in_transaction(pool_, kRead, [&](SqlReader& tx) { return store_operations::find_challenge(tx, id); });
}

std::optional<std::string> PostgresStore::register_worker(const Registration& r) {
    return in_transaction(pool_, kWrite, [&](SqlTransaction& tx) { return store_operations::register_worker(tx, r); });
}

std::optional<WorkerAuth> PostgresStore::worker_by_token_hash(const std::string& token_hash) {
    return in_transaction(pool_, kRead, [&](SqlReader& tx) {
        return store_operations::worker_by_token_hash(tx, token_hash);
    });
}

void PostgresStore::record_benchmark(const std::string& worker_id, const Benchmark& b) {
    const auto worker = worker_number(worker_id);
    // When worker_number gives no number, the benchmark is dropped and the caller is told nothing.
    if (!worker) return;
    in_transaction(pool_, kWrite, [&](SqlTransaction& tx) { store_operations::record_benchmark(tx, *worker, b); });
}

NamesOutcome PostgresStore::set_worker_names(const std::string& worker_id, const WorkerNames& names,
                                            std::int64_t min_interval_ms) {
    const auto worker = worker_number(worker_id);
    // An id that gives no number answers a default NamesOutcome, as claim_unit does with
    // ClaimOutcome.
    if (!worker) return NamesOutcome{};
    return in_transaction(pool_, kWrite, [&](SqlTransaction& tx) {
        return store_operations::set_worker_names(tx, *worker, names, min_interval_ms);
    });
}

ClaimOutcome PostgresStore::claim_unit(const ClaimRequest& request) {
    const auto worker = worker_number(request.worker_id);
    if (!worker) return ClaimOutcome{};
    return in_transaction(pool_, kWrite, [&](SqlTransaction& tx) {
        return store_operations::claim_unit(tx, request, *worker);
    });
}

HeartbeatOutcome PostgresStore::heartbeat(const std::string& worker_id, const std::string& lease_id,
                                          std::uint64_t progress, std::int64_t lease_timeout_ms) {
    using Kind = HeartbeatOutcome::Kind;
    const auto worker = worker_number(worker_id);
    const auto lease = lease_number(lease_id);
    // If either id gives no number, the answer is unknown and no query is sent.
    if (!worker || !lease) return HeartbeatOutcome{Kind::unknown};
    // The whole heartbeat runs in the database (migration 11): one round trip.
    static const SqlText kHeartbeat = named_sql("SELECT pelorin_heartbeat($1, $2, $3, $4)");
    // kSingle: the one SELECT of the stored function is its own transaction, so no BEGIN or COMMIT
    // is sent around it.
    const std::string kind = pool_.run(kSingle, [&](Tx& tx) {
        // progress is sent as the decimal text from std::to_string, so a value such as
        // 18446744073709551615 reaches the database as those digits.
        return text(exec1(tx, kHeartbeat, *worker, *lease, std::to_string(progress), lease_timeout_ms)[0]);
    });
    // Each text the function may answer maps to one HeartbeatOutcome kind. The match is exact and
    // case-sensitive.
    static const std::pair<const char*, Kind> kKinds[] = {
        {"alive", Kind::alive},         {"unknown", Kind::unknown}, {"other_worker", Kind::other_worker},
        {"completed", Kind::completed}, {"expired", Kind::expired}, {"beyond_unit", Kind::beyond_unit}};
    for (const auto& [name, value] : kKinds)
        if (kind == name) return HeartbeatOutcome{value};
    // Any other text throws instead of being mapped to a kind, and that includes the empty text
    // that a null answer reads as.
    throw std::runtime_error("the database answered a heartbeat with \"" + kind + "\"");
}

bool PostgresStore::set_worker_banned(const std::string& worker_id, bool banned, const std::string& reason) {
    const auto worker = worker_number(worker_id);
    if (!worker) return false;
    return in_transaction(pool_, kWrite, [&](SqlTransaction& tx) {
        return store_operations::set_worker_banned(tx, *worker, banned, reason);
    });
}

std::vector<Ban> PostgresStore::bans() {
    return in_transaction(pool_, kRead, [](SqlReader& tx) { return store_operations::bans(tx); });
}

bool PostgresStore::set_ban(const Ban& ban, bool banned) {
    return in_transaction(pool_, kWrite, [&](SqlTransaction& tx) {
        return store_operations::set_ban(tx, ban, banned);
    });
}

std::optional<std::vector<LeaseFigures>> PostgresStore::release_leases(const std::string& lease_id,
                                                                       const std::string& worker_id) {
    // An empty id is passed on as 0, while a non-empty id that gives no number makes the whole
    // call answer an empty optional rather than an empty list. For example, lease "" with a worker
    // id that parses runs with lease 0 and that worker's number.
    const auto lease = lease_id.empty() ? std::optional<std::int64_t>(0) : lease_number(lease_id);
    const auto worker = worker_id.empty() ? std::optional<std::int64_t>(0) : worker_number(worker_id);
    if (!lease || !worker) return std::optional<std::vector<LeaseFigures>>();
    return in_transaction(pool_, kWrite, [&](SqlTransaction& tx) {
        return store_operations::release_leases(tx, *lease, *worker);
    });
}

// Always throws. The message embeds shown_url(), so the password is left out of the command it
// suggests.
void PostgresStore::backup_to(const std::filesystem::path&) {
    throw std::runtime_error(
        "backup copies SQLite databases; a PostgreSQL database is copied with its own tools while the servers run: "
        "pg_dump --format=custom --file=FILE '" +
        pool_.shown_url() +
        "' (restore with pg_restore --dbname=URL FILE into an empty database), or pg_basebackup with WAL archiving "
        "for point-in-time recovery");
}

}  // namespace pelorin::server
