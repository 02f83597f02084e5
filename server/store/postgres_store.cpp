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
    if (definition.name.empty()) throw std::invalid_argument("a campaign needs a name");
    if (!definition.range.end_is_2_128 && definition.range.end < definition.range.begin)
        throw std::invalid_argument("range end is below begin");
    if (definition.unit_size == 0) throw std::invalid_argument("unit size must be at least 1");
    pool_.run(kWrite, [&](Tx& tx) {
        if (!exec(tx, "SELECT 1 FROM campaigns WHERE name = $1", definition.name).empty())
            throw std::invalid_argument("a campaign named " + definition.name + " exists");
        const bool empty = !definition.range.end_is_2_128 && definition.range.end == definition.range.begin;
        exec(tx,
            "INSERT INTO campaigns (name, range_begin, range_end, unit_size, next_begin, exhausted, created_ms) "
            "VALUES ($1, $2, $3, $4, $5, $6, $7)",
            definition.name, bound_text(definition.range.begin), bound_text(definition.range.end, definition.range.end_is_2_128),
            std::to_string(definition.unit_size), bound_text(definition.range.begin), empty, now_ms(tx));
    });
}

void PostgresStore::set_campaign_paused(const std::string& name, bool paused) {
    pool_.run(kWrite, [&](Tx& tx) {
        if (exec(tx, "UPDATE campaigns SET paused = $1 WHERE name = $2", paused, name).affected_rows() == 0)
            throw std::invalid_argument("no campaign named " + name);
    });
}

ReopenOutcome PostgresStore::reopen_set_aside(const std::string& name, unsigned set_aside_after) {
    return pool_.run(kWrite, [&](Tx& tx) {
        const std::int64_t now = now_ms(tx);
        const pqxx::result campaign = exec(tx, "SELECT id FROM campaigns WHERE name = $1", name);
        if (campaign.empty()) throw std::invalid_argument("no campaign named " + name);
        std::vector<std::int64_t> units;
        for (const pqxx::row& r : exec(tx,
                 "SELECT id FROM units WHERE campaign_id = $1 AND state = 'set_aside' ORDER BY id FOR UPDATE",
                 int64(campaign[0][0])))
            units.push_back(int64(r[0]));
        for (std::int64_t unit : units) {
            exec(tx,
                "UPDATE units SET counts_after_result = COALESCE((SELECT MAX(id) FROM results WHERE unit_id = $1), 0) "
                "WHERE id = $1",
                unit);
            PostgresSql sql(tx);
            reweigh_unit(sql, unit, now, set_aside_after);
        }
        return ReopenOutcome{static_cast<std::int64_t>(units.size())};
    });
}

std::vector<CampaignDefinition> PostgresStore::campaigns() {
    return pool_.run(kRead, [](Tx& tx) {
        std::vector<CampaignDefinition> out;
        for (const pqxx::row& r : exec(tx, "SELECT name, range_begin, range_end, unit_size FROM campaigns ORDER BY id"))
            out.push_back(CampaignDefinition{text(r[0]), range_of(text(r[1]), text(r[2])), parse_unit_size(text(r[3]))});
        return out;
    });
}

void PostgresStore::add_challenge(const Challenge& challenge, std::int64_t lifetime_ms, std::int64_t max_open) {
    pool_.run(kWrite, [&](Tx& tx) {
        const std::int64_t now = now_ms(tx);
        exec(tx, "DELETE FROM challenges WHERE expires_ms <= $1", now);
        exec(tx,
            "INSERT INTO challenges (id, nonce, difficulty_bits, created_ms, expires_ms) VALUES ($1, $2, $3, $4, $5)",
            challenge.id, challenge.nonce, static_cast<int>(challenge.difficulty_bits), now, now + lifetime_ms);
        exec(tx,
            "DELETE FROM challenges WHERE id IN (SELECT id FROM challenges ORDER BY created_ms, id "
            "LIMIT GREATEST(0, (SELECT COUNT(*) FROM challenges) - $1))",
            max_open);
    });
}

std::optional<Challenge> PostgresStore::find_challenge(const std::string& id) {
    return pool_.run(kRead, [&](Tx& tx) -> std::optional<Challenge> {
        const pqxx::result r = exec(tx,
            "SELECT nonce, difficulty_bits FROM challenges WHERE id = $1 AND expires_ms > $2", id, now_ms(tx));
        if (r.empty()) return std::nullopt;
        return Challenge{id, text(r[0][0]), static_cast<unsigned>(int64(r[0][1]))};
    });
}

std::optional<std::string> PostgresStore::register_worker(const Registration& r) {
    return pool_.run(kWrite, [&](Tx& tx) -> std::optional<std::string> {
        const std::int64_t now = now_ms(tx);
        // Deleting the challenge is what uses it up: of two registrations with one challenge,
        // the second waits for the first's row lock and then finds nothing to delete.
        if (exec(tx, "DELETE FROM challenges WHERE id = $1 AND expires_ms > $2", r.challenge_id, now)
                .affected_rows() == 0)
            return std::nullopt;
        // A known client keeps its worker id and gets the new token.
        const char* sql =
            r.client_id_hash.empty()
                ? "INSERT INTO workers (client_id, token_hash, nickname, hardware_hash, build_hash, address, "
                  "registered_ms, last_seen_ms) VALUES ($1, $2, $3, $4, $5, $6, $7, $7) RETURNING id"
                : "INSERT INTO workers (client_id, token_hash, nickname, hardware_hash, build_hash, address, "
                  "registered_ms, last_seen_ms) VALUES ($1, $2, $3, $4, $5, $6, $7, $7) "
                  "ON CONFLICT (client_id) WHERE client_id <> '' DO UPDATE SET token_hash = EXCLUDED.token_hash, "
                  "nickname = EXCLUDED.nickname, hardware_hash = EXCLUDED.hardware_hash, "
                  "build_hash = EXCLUDED.build_hash, address = EXCLUDED.address, last_seen_ms = EXCLUDED.last_seen_ms "
                  "RETURNING id";
        const pqxx::row w =
            exec1(tx, sql, r.client_id_hash, r.token_hash, r.nickname, r.hardware_hash, r.build_hash, r.address, now);
        PostgresSql shared(tx);
        note_network(shared, int64(w[0]), r.network);
        return worker_name(int64(w[0]));
    });
}

std::optional<WorkerAuth> PostgresStore::worker_by_token_hash(const std::string& token_hash) {
    return pool_.run(kRead, [&](Tx& tx) -> std::optional<WorkerAuth> {
        const pqxx::result r = exec(tx, "SELECT id, banned FROM workers WHERE token_hash = $1", token_hash);
        if (r.empty()) return std::nullopt;
        return WorkerAuth{worker_name(int64(r[0][0])), boolean(r[0][1])};
    });
}

void PostgresStore::record_benchmark(const std::string& worker_id, const Benchmark& b) {
    const auto worker = worker_number(worker_id);
    if (!worker) return;
    pool_.run(kWrite, [&](Tx& tx) {
        const std::int64_t now = now_ms(tx);
        exec(tx,
            "UPDATE workers SET benchmark_backend = $1, benchmark_build_hash = $2, benchmark_profile = $3, "
            "benchmark_rate = $4, benchmark_ms = $5, last_seen_ms = $5 WHERE id = $6",
            b.backend, b.build_hash, b.profile, b.starts_per_second, now, *worker);
    });
}

NamesOutcome PostgresStore::set_worker_names(const std::string& worker_id, const WorkerNames& names,
                                            std::int64_t min_interval_ms) {
    const auto worker = worker_number(worker_id);
    if (!worker) return NamesOutcome{};
    return pool_.run(kWrite, [&](Tx& tx) {
        NamesOutcome out;
        const std::int64_t now = now_ms(tx);
        // The row lock makes two changes at once take turns, so the interval holds between them.
        const pqxx::result r =
            exec(tx, "SELECT nickname, team, names_changed_ms FROM workers WHERE id = $1 FOR UPDATE", *worker);
        if (r.empty()) return out;
        const std::string nickname = text(r[0][0]), team = text(r[0][1]);
        const std::int64_t changed_ms = int64(r[0][2]);
        out.nickname = names.nickname.value_or(nickname);
        out.team = names.team.value_or(team);
        if (out.nickname == nickname && out.team == team) {
            out.kind = NamesOutcome::Kind::unchanged;
            return out;
        }
        if (changed_ms != 0 && now - changed_ms < min_interval_ms) {
            out.kind = NamesOutcome::Kind::too_soon;
            out.wait_ms = changed_ms + min_interval_ms - now;
            out.nickname = nickname;
            out.team = team;
            return out;
        }
        exec(tx, "UPDATE workers SET nickname = $1, team = $2, names_changed_ms = $3, last_seen_ms = $3 WHERE id = $4",
                       out.nickname, out.team, now, *worker);
        out.kind = NamesOutcome::Kind::changed;
        return out;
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
    return pool_.run(kWrite, [&](Tx& tx) {
        if (exec(tx, "UPDATE workers SET banned = $1, ban_reason = $2 WHERE id = $3", banned,
                           banned ? reason : std::string(), *worker)
                .affected_rows() == 0)
            return false;
        if (banned) {
            // Its units in progress go back to the pool at once.
            exec(tx, "UPDATE leases SET state = 'released' WHERE worker_id = $1 AND state = 'active'", *worker);
            exec(tx,
                "UPDATE units SET lease_id = NULL, lease_worker_id = NULL, lease_expires_ms = NULL "
                "WHERE lease_worker_id = $1",
                *worker);
        }
        return true;
    });
}

std::vector<Ban> PostgresStore::bans() {
    return pool_.run(kRead, [](Tx& tx) {
        std::vector<Ban> out;
        for (const pqxx::row& s : exec(tx, "SELECT kind, value, reason, banned_ms FROM bans ORDER BY kind DESC, banned_ms, value"))
            out.push_back(Ban{text(s[0]) == "hardware" ? Ban::Kind::hardware : Ban::Kind::network, text(s[1]), text(s[2]),
                              int64(s[3])});
        return out;
    });
}

bool PostgresStore::set_ban(const Ban& ban, bool banned) {
    const std::string kind = ban.kind == Ban::Kind::hardware ? "hardware" : "network";
    return pool_.run(kWrite, [&](Tx& tx) {
        if (banned)
            return exec(tx, "INSERT INTO bans (kind, value, reason, banned_ms) VALUES ($1, $2, $3, "
                                  "(extract(epoch FROM now()) * 1000)::bigint) ON CONFLICT (kind, value) DO UPDATE "
                                  "SET reason = EXCLUDED.reason",
                                  kind, ban.value, ban.reason)
                       .affected_rows() > 0;
        return exec(tx, "DELETE FROM bans WHERE kind = $1 AND value = $2", kind, ban.value).affected_rows() > 0;
    });
}

std::optional<std::vector<LeaseFigures>> PostgresStore::release_leases(const std::string& lease_id,
                                                                       const std::string& worker_id) {
    const auto lease = lease_id.empty() ? std::optional<std::int64_t>(0) : lease_number(lease_id);
    const auto worker = worker_id.empty() ? std::optional<std::int64_t>(0) : worker_number(worker_id);
    if (!lease || !worker) return std::optional<std::vector<LeaseFigures>>();
    return pool_.run(kWrite, [&](Tx& tx) -> std::optional<std::vector<LeaseFigures>> {
        const pqxx::row known = exec1(tx, "SELECT ($1 = 0 OR EXISTS (SELECT 1 FROM leases WHERE id = $1)) "
                                                "AND ($2 = 0 OR EXISTS (SELECT 1 FROM workers WHERE id = $2))",
                                                *lease, *worker);
        if (!boolean(known[0])) return std::nullopt;
        const std::int64_t now = now_ms(tx);
        PostgresSql sql(tx);
        std::vector<LeaseFigures> released = live_leases(sql, now, *lease, *worker);
        // Expired now rather than ended: the unit is free for the next worker that asks, and the
        // old holder's result, should it still come, is judged as any late one.
        for (const LeaseFigures& l : released) {
            const std::int64_t id = *lease_number(l.lease_id);
            exec(tx, "UPDATE leases SET expires_ms = $1 WHERE id = $2", now, id);
            exec(tx, "UPDATE units SET lease_expires_ms = $1 WHERE lease_id = $2", now, id);
        }
        return released;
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
