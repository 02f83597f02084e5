#include "server/store/postgres_migrations.hpp"

#include <pqxx/pqxx>

#include <stdexcept>

#include "server/store/database_url.hpp"
#include "server/store/postgres_pool.hpp"

namespace pelorin::server {
namespace {

// The advisory lock that makes concurrent migrations take turns (any fixed number; the
// frontier has its own).
constexpr std::int64_t kMigrationLock = 0x70656c6f72696e01;  // "pelorin" 1

}  // namespace

const std::vector<std::string>& postgres_migrations() {
    static const std::vector<std::string> migrations = {
        // 1: campaigns, their units, leases and results, and the workers. Bounds are 39-digit
        // zero-padded decimal texts compared byte by byte ("C"), so text order is number order.
        R"sql(
CREATE TABLE campaigns (
  id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  name TEXT NOT NULL UNIQUE,
  range_begin TEXT COLLATE "C" NOT NULL,
  range_end TEXT COLLATE "C" NOT NULL,
  unit_size TEXT NOT NULL,
  next_begin TEXT COLLATE "C" NOT NULL,
  exhausted BOOLEAN NOT NULL DEFAULT false,
  paused BOOLEAN NOT NULL DEFAULT false,
  created_ms BIGINT NOT NULL
);
CREATE TABLE workers (
  id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  client_id TEXT NOT NULL,
  token_hash TEXT NOT NULL UNIQUE,
  nickname TEXT NOT NULL,
  hardware_hash TEXT NOT NULL,
  build_hash TEXT NOT NULL,
  address TEXT NOT NULL,
  registered_ms BIGINT NOT NULL,
  last_seen_ms BIGINT NOT NULL,
  banned BOOLEAN NOT NULL DEFAULT false,
  last_fault_ms BIGINT NOT NULL DEFAULT 0,
  benchmark_backend TEXT,
  benchmark_build_hash TEXT,
  benchmark_profile TEXT,
  benchmark_rate DOUBLE PRECISION,
  benchmark_ms BIGINT
);
CREATE UNIQUE INDEX workers_client ON workers(client_id) WHERE client_id <> '';
CREATE INDEX workers_seen ON workers(last_seen_ms);
CREATE TABLE units (
  id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  campaign_id BIGINT NOT NULL REFERENCES campaigns(id),
  range_begin TEXT COLLATE "C" NOT NULL,
  range_end TEXT COLLATE "C" NOT NULL,
  state TEXT NOT NULL DEFAULT 'open' CHECK (state IN ('open', 'pending', 'validated', 'set_aside')),
  epoch BIGINT NOT NULL DEFAULT 0,
  lease_id BIGINT,
  lease_worker_id BIGINT,
  lease_expires_ms BIGINT,
  canonical_result_id BIGINT,
  validated_ms BIGINT,
  UNIQUE (campaign_id, range_begin)
);
CREATE INDEX units_unsettled ON units(campaign_id, range_begin) WHERE state IN ('open', 'pending');
CREATE INDEX units_validated ON units(campaign_id, validated_ms) WHERE state = 'validated';
CREATE INDEX units_lease_worker ON units(lease_worker_id) WHERE lease_worker_id IS NOT NULL;
CREATE TABLE leases (
  id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  unit_id BIGINT NOT NULL REFERENCES units(id),
  worker_id BIGINT NOT NULL REFERENCES workers(id),
  epoch BIGINT NOT NULL,
  proof_hash TEXT NOT NULL,
  starts_per_second DOUBLE PRECISION NOT NULL,
  progress TEXT NOT NULL DEFAULT '0',
  leased_ms BIGINT NOT NULL,
  heartbeat_ms BIGINT NOT NULL,
  expires_ms BIGINT NOT NULL,
  state TEXT NOT NULL DEFAULT 'active' CHECK (state IN ('active', 'completed', 'released'))
);
CREATE INDEX leases_worker ON leases(worker_id, state);
CREATE INDEX leases_unit ON leases(unit_id);
CREATE TABLE results (
  id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  unit_id BIGINT NOT NULL REFERENCES units(id),
  lease_id BIGINT NOT NULL UNIQUE REFERENCES leases(id),
  worker_id BIGINT NOT NULL REFERENCES workers(id),
  received_ms BIGINT NOT NULL,
  body TEXT NOT NULL,
  record TEXT NOT NULL,
  comparable TEXT NOT NULL,
  status TEXT NOT NULL CHECK (status IN ('pending', 'validated', 'rejected', 'invalidated')),
  needs_confirmation BOOLEAN NOT NULL,
  audit TEXT NOT NULL,
  reason TEXT NOT NULL DEFAULT ''
);
CREATE INDEX results_unit ON results(unit_id);
CREATE INDEX results_worker ON results(worker_id, status, received_ms);
)sql",
        // 2: registration challenges live in the database, so that a challenge issued by one
        // server instance can be redeemed at another.
        R"sql(
CREATE TABLE challenges (
  id TEXT PRIMARY KEY,
  nonce TEXT NOT NULL,
  difficulty_bits INTEGER NOT NULL,
  created_ms BIGINT NOT NULL,
  expires_ms BIGINT NOT NULL
);
CREATE INDEX challenges_age ON challenges(created_ms);
)sql",
        // 3: the public page and the operator's view read leases by their last sign of life
        // and their expiry, and results by their standing, without a pass over every row.
        R"sql(
CREATE INDEX leases_heartbeat ON leases(heartbeat_ms);
CREATE INDEX leases_expiry ON leases(state, expires_ms);
CREATE INDEX results_status ON results(status, unit_id);
)sql",
        // 4: changes nothing; the number was given to a change that has not been made, and a
        // database past it must never be asked to run it, so that change comes as a later one.
        "SELECT 1",
        // 5: a client id is a secret the worker proves itself with, so it is kept only as its
        // SHA-256, like a token.
        R"sql(
UPDATE workers SET client_id = encode(sha256(convert_to(client_id, 'UTF8')), 'hex') WHERE client_id <> '';
)sql",
        // 6: checksums recomputed in spans, over as long as it takes: a unit's progress (so a
        // restart goes on where it stopped) and the span in flight at some instance, and the
        // results that wait for it with the checksums they gave.
        R"sql(
CREATE TABLE recomputations (
  unit_id BIGINT PRIMARY KEY REFERENCES units(id),
  done TEXT NOT NULL DEFAULT '0',           -- starts from the unit's begin summed so far (decimal)
  checksum_sum TEXT NOT NULL DEFAULT '0',   -- of those starts (decimal, unsigned 64-bit)
  checksum_xor TEXT NOT NULL DEFAULT '0',
  finished BOOLEAN NOT NULL DEFAULT false, -- true: done is the whole unit and the pair is its own
  held_until_ms BIGINT NOT NULL DEFAULT 0, -- a span in flight at some instance, until then
  last_span_ms BIGINT NOT NULL DEFAULT 0,  -- when a span was last added: units take turns
  created_ms BIGINT NOT NULL
);
CREATE INDEX recomputations_queue ON recomputations(finished, last_span_ms);
CREATE TABLE checksum_waits (
  result_id BIGINT PRIMARY KEY REFERENCES results(id),
  unit_id BIGINT NOT NULL REFERENCES units(id),
  checksum_sum TEXT NOT NULL,               -- as the result gave them
  checksum_xor TEXT NOT NULL
);
CREATE INDEX checksum_waits_unit ON checksum_waits(unit_id);
)sql",
        // 7: independent copies. The networks each worker was seen on; whether a result passed
        // the checks (an outvoted one did), was confirmed by an independent copy, and when it
        // made its worker faulty; when the operator set a worker's results aside; the result
        // after which a reopened unit counts refusals again; and leases past their maximum age,
        // whose unit also goes to another worker while they may still complete.
        R"sql(
CREATE TABLE worker_networks (
  worker_id BIGINT NOT NULL REFERENCES workers(id),
  network TEXT NOT NULL,
  PRIMARY KEY (worker_id, network)
);
CREATE INDEX worker_networks_network ON worker_networks(network);
ALTER TABLE results ADD COLUMN passed BOOLEAN NOT NULL DEFAULT true;
ALTER TABLE results ADD COLUMN copied BOOLEAN NOT NULL DEFAULT false;
ALTER TABLE results ADD COLUMN fault_ms BIGINT;
ALTER TABLE workers ADD COLUMN invalidated_ms BIGINT NOT NULL DEFAULT 0;
ALTER TABLE units ADD COLUMN counts_after_result BIGINT NOT NULL DEFAULT 0;
UPDATE results SET passed = false WHERE status = 'rejected' AND reason <> 'disagrees with the copies that agree';
UPDATE results SET copied = true WHERE status = 'validated'
  AND (SELECT COUNT(DISTINCT r.worker_id) FROM results r WHERE r.unit_id = results.unit_id AND r.status = 'validated') >= 2;
CREATE INDEX results_worker_copied ON results(worker_id, copied, status);
ALTER TABLE units ADD COLUMN lease_overdue_ms BIGINT;
ALTER TABLE leases ADD COLUMN overtaken BOOLEAN NOT NULL DEFAULT false;
)sql",
        // 8: the claim's index walks, which never pass a held lease: open units never leased
        // (or handed back), open units by the end of their lease and of its maximum age, and
        // the units that wait for a copy.
        R"sql(
CREATE INDEX units_pending ON units(campaign_id) WHERE state = 'pending';
CREATE INDEX units_open_free ON units(campaign_id, range_begin) WHERE state = 'open' AND lease_expires_ms IS NULL;
CREATE INDEX units_open_expiry ON units(lease_expires_ms) WHERE state = 'open';
CREATE INDEX units_open_overdue ON units(lease_overdue_ms) WHERE state = 'open' AND lease_overdue_ms IS NOT NULL;
)sql",
        // 9: the write /healthz makes, so a database that reads but cannot be written is seen;
        // bans of whole networks and machines, so that a banned worker cannot come back under
        // a new identity; and why a worker was banned.
        R"sql(
CREATE TABLE health (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  checked_ms BIGINT NOT NULL
);
CREATE TABLE bans (
  kind TEXT NOT NULL CHECK (kind IN ('network', 'hardware')),
  value TEXT NOT NULL,
  reason TEXT NOT NULL,
  banned_ms BIGINT NOT NULL,
  PRIMARY KEY (kind, value)
);
ALTER TABLE workers ADD COLUMN ban_reason TEXT NOT NULL DEFAULT '';
)sql",
        // 10: the names volunteers choose: a team beside the nickname, when either last changed
        // (changes are rate-limited), and indexes for the page's pages of one volunteer or team.
        R"sql(
ALTER TABLE workers ADD COLUMN team TEXT NOT NULL DEFAULT '';
ALTER TABLE workers ADD COLUMN names_changed_ms BIGINT NOT NULL DEFAULT 0;
CREATE INDEX workers_nickname ON workers(nickname);
CREATE INDEX workers_team ON workers(team) WHERE team <> '';
)sql",
        // 11: a heartbeat in one round trip, the most frequent request of all: the statements
        // the store would send one by one, run in the database. Each statement sees what was
        // committed before it (READ COMMITTED), as when they came one by one, and the unit's
        // row lock comes first, as in a complete.
        R"sql(
CREATE FUNCTION pelorin_heartbeat(p_worker BIGINT, p_lease BIGINT, p_progress NUMERIC, p_timeout_ms BIGINT)
RETURNS TEXT LANGUAGE plpgsql AS $$
DECLARE
  v_now BIGINT := (extract(epoch FROM now()) * 1000)::bigint;
  v_unit BIGINT;
  v_expires BIGINT;
  s RECORD;
BEGIN
  SELECT u.id INTO v_unit FROM units u JOIN leases l ON l.unit_id = u.id WHERE l.id = p_lease FOR UPDATE OF u;
  IF NOT FOUND THEN
    RETURN 'unknown';
  END IF;
  SELECT l.worker_id, l.state,
         COALESCE(u.lease_id = l.id AND u.epoch = l.epoch AND u.lease_expires_ms > v_now, false) AS current,
         u.range_begin, u.range_end,
         COALESCE(l.overtaken AND u.state IN ('open', 'pending'), false) AS overtaken
    INTO s FROM leases l JOIN units u ON u.id = l.unit_id WHERE l.id = p_lease;
  IF s.worker_id <> p_worker THEN
    RETURN 'other_worker';
  END IF;
  IF s.state = 'completed' THEN
    RETURN 'completed';
  END IF;
  -- An overtaken lease lives on beside the unit's current one until the unit is settled.
  IF s.state <> 'active' OR (NOT s.current AND NOT s.overtaken) THEN
    RETURN 'expired';
  END IF;
  IF p_progress > s.range_end::numeric - s.range_begin::numeric THEN
    RETURN 'beyond_unit';
  END IF;
  v_expires := v_now + p_timeout_ms;
  UPDATE leases SET progress = p_progress::text, heartbeat_ms = v_now, expires_ms = v_expires WHERE id = p_lease;
  IF s.current THEN
    UPDATE units SET lease_expires_ms = v_expires WHERE id = v_unit;
  END IF;
  UPDATE workers SET last_seen_ms = v_now WHERE id = p_worker;
  RETURN 'alive';
END
$$;
)sql",
    };
    return migrations;
}

int postgres_schema_version(pqxx::transaction_base& tx) {
    if (tx.exec("SELECT to_regclass('schema_version') IS NULL")[0][0].as<bool>()) return 0;
    const pqxx::result r = tx.exec("SELECT version FROM schema_version");
    return r.empty() ? 0 : r[0][0].as<int>();
}

void migrate_postgres(PostgresPool& pool, int target, bool create) {
    const auto& migrations = postgres_migrations();
    const int newest = static_cast<int>(migrations.size());
    if (target < 0 || target > newest) target = newest;
    pool.run(PostgresPool::Kind::write, [&](pqxx::transaction_base& tx) {
        tx.exec_params("SELECT pg_advisory_xact_lock($1)", kMigrationLock);
        const int version = postgres_schema_version(tx);
        if (version > newest)
            throw std::runtime_error("the database " + pool.shown_url() + " has schema version " +
                                     std::to_string(version) + "; this program knows versions up to " +
                                     std::to_string(newest) + ": use a newer pelorin-coordinator");
        if (version == 0 && !create) throw std::runtime_error(no_database_text(pool.shown_url()));
        if (version == 0)
            tx.exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL); "
                    "INSERT INTO schema_version SELECT 0 WHERE NOT EXISTS (SELECT 1 FROM schema_version)");
        for (int v = version; v < target; ++v) tx.exec(migrations[static_cast<std::size_t>(v)]);
        if (version < target) tx.exec_params("UPDATE schema_version SET version = $1", target);
    });
}

}  // namespace pelorin::server
