#include "server/store/postgres_store.hpp"

#include <stdexcept>
#include <utility>

#include "server/store/bound_text.hpp"
#include "server/store/ids.hpp"
#include "server/store/lease_age.hpp"
#include "server/store/postgres_migrations.hpp"
#include "server/store/postgres_store_rows.hpp"
#include "server/store/postgres_transaction.hpp"
#include "server/store/store_rows.hpp"
#include "server/store/store_limits.hpp"
#include "server/store/store_operations.hpp"

namespace pelorin::server {
namespace {

using namespace postgres_rows;
using namespace store_rows;
using Tx = pqxx::transaction_base;
constexpr auto kWrite = PostgresPool::Kind::write;
constexpr auto kRead = PostgresPool::Kind::read;
constexpr auto kSingle = PostgresPool::Kind::single;

// The advisory lock held by the one instance that makes units at the frontier.
constexpr std::int64_t kFrontierLock = 0x70656c6f72696e02;  // "pelorin" 2

ClaimOutcome granted(const std::string& lease_id, const UnitRange& range) {
    ClaimOutcome out;
    out.kind = ClaimOutcome::Kind::granted;
    out.lease_id = lease_id;
    out.range = range;
    return out;
}

// A lease granted on a locked unit: the unit gets a new epoch and the lease that carries it.
ClaimOutcome grant(Tx& tx, std::int64_t unit_id, const ClaimRequest& request, std::int64_t worker, std::int64_t now) {
    const std::int64_t expires = now + request.lease_timeout_ms;
    const pqxx::row before = exec1(tx,
        "SELECT range_begin, range_end, COALESCE(lease_worker_id = $2 AND lease_overdue_ms IS NOT NULL, false), "
        "lease_overdue_ms FROM units WHERE id = $1",
        unit_id, worker);
    // The worker's own expired unit keeps its first deadline: letting a lease lapse and asking
    // again does not buy more time.
    const std::int64_t overdue =
        boolean(before[2]) ? int64(before[3])
                           : now + lease_max_age_ms(request.lease_max_age_ms,
                                                    unit_size(range_of(text(before[0]), text(before[1]))),
                                                    request.starts_per_second);
    // A live lease past its maximum age is overtaken: its worker may still complete the unit.
    exec(tx,
        "UPDATE leases SET overtaken = true WHERE id = (SELECT lease_id FROM units WHERE id = $1 "
        "AND lease_expires_ms > $2) AND state = 'active'",
        unit_id, now);
    const pqxx::row lease = exec1(tx,
        "INSERT INTO leases (unit_id, worker_id, epoch, proof_hash, starts_per_second, leased_ms, heartbeat_ms, "
        "expires_ms) SELECT id, $2, epoch + 1, $3, $4, $5, $5, $6 FROM units WHERE id = $1 RETURNING id, epoch",
        unit_id, worker, request.proof_hash, request.starts_per_second, now, expires);
    const pqxx::row unit = exec1(tx,
        "UPDATE units SET epoch = $2, lease_id = $3, lease_worker_id = $4, lease_expires_ms = $5, lease_overdue_ms = $6 "
        "WHERE id = $1 RETURNING range_begin, range_end",
        unit_id, int64(lease[1]), int64(lease[0]), worker, expires, overdue);
    return granted(lease_name(int64(lease[0])), range_of(text(unit[0]), text(unit[1])));
}

// The next unit this worker may take, locked, in a running campaign, not leased, not one it
// was refused on within the hold, not one whose result waits for its checksums and would settle
// it if they are right (it needs no copy, or another worker's result is there), and not one
// another transaction has locked this moment (that one is being claimed: skip it). First a unit
// that awaits a copy and has no result standing from a worker this one is not independent of
// (another registration, hardware and network), drawn at random so that a partner asking right
// after a result cannot count on getting its unit; then the first open unit.
std::optional<std::int64_t> claimable_unit(Tx& tx, std::int64_t worker, std::int64_t now, std::int64_t refused_hold_ms) {
    static const std::string kRunning = "FROM units u JOIN campaigns c ON c.id = u.campaign_id WHERE NOT c.paused ";
    static const std::string kUnleased =
        "AND (u.lease_expires_ms IS NULL OR u.lease_expires_ms <= $2 "
        "OR (u.lease_overdue_ms <= $2 AND u.lease_worker_id <> $1)) ";
    static const std::string kNotHeldBack =
        "AND NOT EXISTS (SELECT 1 FROM results r WHERE r.unit_id = u.id AND r.worker_id = $1 "
        "AND (r.status IN ('pending', 'validated') OR (r.status = 'rejected' AND r.received_ms > $2::bigint - $3::bigint))) "
        "AND NOT EXISTS (SELECT 1 FROM checksum_waits w JOIN results r ON r.id = w.result_id WHERE w.unit_id = u.id "
        "AND (NOT r.needs_confirmation OR EXISTS (SELECT 1 FROM results o WHERE o.unit_id = u.id AND o.worker_id <> r.worker_id "
        "AND o.status IN ('pending', 'validated')))) "
        // A unit a banned worker held goes to none that shares its machine or a network: its
        // next identity would bring the checkpoint it kept.
        "AND NOT EXISTS (SELECT 1 FROM leases bl JOIN workers bw ON bw.id = bl.worker_id WHERE bl.unit_id = u.id "
        "AND bw.banned AND bw.id <> $1 AND (bw.hardware_hash = (SELECT hardware_hash FROM workers WHERE id = $1) "
        "OR EXISTS (SELECT 1 FROM worker_networks n JOIN worker_networks m ON m.network = n.network "
        "WHERE n.worker_id = bw.id AND m.worker_id = $1))) ";
    pqxx::result r = exec(tx,
        "SELECT u.id " + kRunning + kUnleased + kNotHeldBack +
            "AND u.state = 'pending' AND NOT EXISTS (SELECT 1 FROM results r JOIN workers w ON w.id = r.worker_id "
            "WHERE r.unit_id = u.id AND r.passed AND r.status <> 'invalidated' AND (r.worker_id = $1 "
            "OR w.hardware_hash = (SELECT hardware_hash FROM workers WHERE id = $1) "
            "OR EXISTS (SELECT 1 FROM worker_networks n JOIN worker_networks m ON m.network = n.network "
            "WHERE n.worker_id = r.worker_id AND m.worker_id = $1))) "
            "ORDER BY random() LIMIT 1 FOR UPDATE OF u SKIP LOCKED",
        worker, now, refused_hold_ms);
    // The lowest open unit, from three index walks that never pass a held lease: units never
    // leased (or handed back), leases run out, and leases past their maximum age. Each walk
    // locks its own first unit, so a unit another instance is granting is passed over.
    static const std::string kLowestOf = "SELECT u.id, u.campaign_id, u.range_begin " + kRunning + "AND u.state = 'open' ";
    static const std::string kFirst =
        kNotHeldBack + "ORDER BY u.campaign_id, u.range_begin LIMIT 1 FOR UPDATE OF u SKIP LOCKED";
    if (r.empty())
        r = exec(tx, "WITH never AS (" + kLowestOf + "AND u.lease_expires_ms IS NULL " + kFirst +
                               "), ended AS (" + kLowestOf + "AND u.lease_expires_ms <= $2 " + kFirst +
                               "), overdue AS (" + kLowestOf + "AND u.lease_overdue_ms <= $2 AND u.lease_worker_id <> $1 " +
                               kFirst +
                               ") SELECT id FROM (SELECT * FROM never UNION ALL SELECT * FROM ended UNION ALL "
                               "SELECT * FROM overdue) AS free ORDER BY campaign_id, range_begin LIMIT 1",
                           worker, now, refused_hold_ms);
    if (r.empty()) return std::nullopt;
    return int64(r[0][0]);
}

// Makes up to kFrontierWindow units at the frontier of the first running campaign that has
// starts left; false when none has. The caller holds the frontier lock.
bool extend_frontier(Tx& tx) {
    const pqxx::result c = exec(tx,
        "SELECT id, range_end, unit_size, next_begin FROM campaigns WHERE NOT paused AND NOT exhausted ORDER BY id "
        "LIMIT 1 FOR UPDATE");
    if (c.empty()) return false;
    const std::int64_t campaign = int64(c[0][0]);
    const StoredBound end = bound_from_text(text(c[0][1]));
    const std::uint64_t size = parse_unit_size(text(c[0][2]));
    U128 at = bound_from_text(text(c[0][3])).value;
    bool exhausted = false;
    for (int i = 0; i < kFrontierWindow && !exhausted; ++i) {
        bool overflow = false;
        const U128 sum = add_u64(at, size, &overflow);
        // A unit ends with the campaign when a whole unit would reach or pass its end.
        StoredBound unit_end{sum, false};
        if (overflow || (!end.is_2_128 && !(sum < end.value))) unit_end = end;
        exec(tx, "INSERT INTO units (campaign_id, range_begin, range_end) VALUES ($1, $2, $3)", campaign,
                       bound_text(at), bound_text(unit_end.value, unit_end.is_2_128));
        exhausted = unit_end.is_2_128 == end.is_2_128 && (end.is_2_128 || unit_end.value == end.value);
        at = unit_end.value;
    }
    exec(tx, "UPDATE campaigns SET next_begin = $1, exhausted = $2 WHERE id = $3",
                   exhausted ? bound_text(end.value, end.is_2_128) : bound_text(at), exhausted, campaign);
    return true;
}

}  // namespace

namespace postgres_rows {

std::int64_t now_ms(Tx& tx) { return int64(exec1(tx, "SELECT (extract(epoch FROM now()) * 1000)::bigint")[0]); }

}  // namespace postgres_rows

PostgresStore::PostgresStore(const std::string& url, int schema_version, bool create, std::size_t connections)
    : pool_(url, connections) {
    migrate_postgres(pool_, schema_version, create);
}

int PostgresStore::schema_version() {
    return pool_.run(kRead, [](Tx& tx) { return postgres_schema_version(tx); });
}

bool PostgresStore::healthy(std::string& reason) {
    try {
        // A database that answers but cannot take a result (a standby in recovery) is not
        // healthy: the load balancer should send workers elsewhere.
        const bool writable = pool_.run(kRead, [](Tx& tx) { return !boolean(exec1(tx, "SELECT pg_is_in_recovery()")[0]); });
        if (!writable) {
            reason = "the database is a read-only standby";
            return false;
        }
        // A real write, committed: a full disk or a database set read-only is seen here.
        pool_.run(kWrite, [](Tx& tx) {
            exec(tx, "INSERT INTO health (id, checked_ms) VALUES (1, (extract(epoch FROM now()) * 1000)::bigint) "
                    "ON CONFLICT (id) DO UPDATE SET checked_ms = EXCLUDED.checked_ms");
        });
        return true;
    } catch (const std::exception& e) {
        reason = e.what();
        return false;
    }
}

void PostgresStore::add_campaign(const CampaignDefinition& definition) {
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
    if (!worker) return;
    in_transaction(pool_, kWrite, [&](SqlTransaction& tx) { store_operations::record_benchmark(tx, *worker, b); });
}

NamesOutcome PostgresStore::set_worker_names(const std::string& worker_id, const WorkerNames& names,
                                            std::int64_t min_interval_ms) {
    const auto worker = worker_number(worker_id);
    if (!worker) return NamesOutcome{};
    return in_transaction(pool_, kWrite, [&](SqlTransaction& tx) {
        return store_operations::set_worker_names(tx, *worker, names, min_interval_ms);
    });
}

ClaimOutcome PostgresStore::claim_unit(const ClaimRequest& request) {
    const auto worker = worker_number(request.worker_id);
    if (!worker) return ClaimOutcome{};
    return pool_.run(kWrite, [&](Tx& tx) {
        const std::int64_t now = now_ms(tx);
        // The worker's row first: one claim per worker at a time, on every instance.
        exec(tx, "UPDATE workers SET last_seen_ms = $1 WHERE id = $2", now, *worker);
        PostgresSql sql(tx);
        note_network(sql, *worker, request.network);

        // The lease the worker holds comes back, prolonged: it resumes its unit.
        const pqxx::result held = exec(tx,
            "SELECT l.id, u.id, u.range_begin, u.range_end FROM leases l JOIN units u ON u.id = l.unit_id "
            "WHERE l.worker_id = $1 AND l.state = 'active' AND u.lease_id = l.id AND u.epoch = l.epoch "
            "AND u.lease_expires_ms > $2 ORDER BY l.id DESC LIMIT 1 FOR UPDATE OF u",
            *worker, now);
        if (!held.empty()) {
            const std::int64_t expires = now + request.lease_timeout_ms;
            exec(tx, "UPDATE leases SET heartbeat_ms = $1, expires_ms = $2 WHERE id = $3", now, expires,
                           int64(held[0][0]));
            exec(tx, "UPDATE units SET lease_expires_ms = $1 WHERE id = $2", expires, int64(held[0][1]));
            return granted(lease_name(int64(held[0][0])), range_of(text(held[0][2]), text(held[0][3])));
        }

        // A lease of this worker that expired while nobody else took the unit: the same unit
        // under a new lease, so the worker resumes it from its checkpoint.
        const pqxx::result own = exec(tx,
            "SELECT u.id FROM units u JOIN leases l ON l.id = u.lease_id AND l.epoch = u.epoch "
            "JOIN campaigns c ON c.id = u.campaign_id "
            "WHERE l.worker_id = $1 AND l.state = 'active' AND u.lease_expires_ms <= $2 "
            "AND u.state IN ('open', 'pending') AND NOT c.paused ORDER BY u.lease_expires_ms DESC LIMIT 1 "
            "FOR UPDATE OF u SKIP LOCKED",
            *worker, now);
        std::optional<std::int64_t> unit;
        if (!own.empty()) unit = int64(own[0][0]);
        if (!unit) unit = claimable_unit(tx, *worker, now, request.refused_hold_ms);
        if (!unit) {
            // Units are made by one instance at a time: the others wait here the moment it
            // takes, then find its units (each statement sees what has been committed).
            exec(tx, "SELECT pg_advisory_xact_lock($1)", kFrontierLock);
            unit = claimable_unit(tx, *worker, now, request.refused_hold_ms);
            if (!unit && extend_frontier(tx)) unit = claimable_unit(tx, *worker, now, request.refused_hold_ms);
        }
        if (unit) return grant(tx, *unit, request, *worker, now);

        // Nothing for this worker: work remains (units others hold or must copy, paused
        // campaigns, no campaign yet) or every campaign is settled.
        // Set-aside units keep a campaign from completing: they wait for the operator.
        const pqxx::row left = exec1(tx,
            "SELECT EXISTS (SELECT 1 FROM campaigns), "
            "EXISTS (SELECT 1 FROM campaigns c WHERE NOT c.paused AND (NOT c.exhausted OR EXISTS (SELECT 1 FROM units u "
            "WHERE u.campaign_id = c.id AND u.state IN ('open', 'pending')))), "
            "EXISTS (SELECT 1 FROM campaigns c WHERE c.paused AND (NOT c.exhausted OR EXISTS (SELECT 1 FROM units u "
            "WHERE u.campaign_id = c.id AND u.state IN ('open', 'pending')))), "
            "EXISTS (SELECT 1 FROM units WHERE state = 'set_aside')");
        return idle_claim(boolean(left[0]), boolean(left[1]), boolean(left[2]), boolean(left[3]), request.set_aside_settles);
    });
}

HeartbeatOutcome PostgresStore::heartbeat(const std::string& worker_id, const std::string& lease_id,
                                          std::uint64_t progress, std::int64_t lease_timeout_ms) {
    using Kind = HeartbeatOutcome::Kind;
    const auto worker = worker_number(worker_id);
    const auto lease = lease_number(lease_id);
    if (!worker || !lease) return HeartbeatOutcome{Kind::unknown};
    // The whole heartbeat runs in the database (migration 11): one round trip.
    const std::string kind = pool_.run(kSingle, [&](Tx& tx) {
        return text(exec1(tx, "SELECT pelorin_heartbeat($1, $2, $3, $4)", *worker, *lease, std::to_string(progress),
                          lease_timeout_ms)[0]);
    });
    static const std::pair<const char*, Kind> kKinds[] = {
        {"alive", Kind::alive},         {"unknown", Kind::unknown}, {"other_worker", Kind::other_worker},
        {"completed", Kind::completed}, {"expired", Kind::expired}, {"beyond_unit", Kind::beyond_unit}};
    for (const auto& [name, value] : kKinds)
        if (kind == name) return HeartbeatOutcome{value};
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
    const auto lease = lease_id.empty() ? std::optional<std::int64_t>(0) : lease_number(lease_id);
    const auto worker = worker_id.empty() ? std::optional<std::int64_t>(0) : worker_number(worker_id);
    if (!lease || !worker) return std::optional<std::vector<LeaseFigures>>();
    return in_transaction(pool_, kWrite, [&](SqlTransaction& tx) {
        return store_operations::release_leases(tx, *lease, *worker);
    });
}

void PostgresStore::backup_to(const std::filesystem::path&) {
    throw std::runtime_error(
        "backup copies SQLite databases; a PostgreSQL database is copied with its own tools while the servers run: "
        "pg_dump --format=custom --file=FILE '" +
        pool_.shown_url() +
        "' (restore with pg_restore --dbname=URL FILE into an empty database), or pg_basebackup with WAL archiving "
        "for point-in-time recovery");
}

}  // namespace pelorin::server
