#include "server/store/sqlite_migrations.hpp"

#include <stdexcept>

#include "server/store/database_url.hpp"
#include "server/store/sqlite_db.hpp"

namespace pelorin::server {

const std::vector<std::string>& sqlite_migrations() {
    static const std::vector<std::string> migrations = {
        // 1: campaigns, their units, leases and results, and the workers.
        R"sql(
CREATE TABLE campaigns (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE,
  range_begin TEXT NOT NULL,          -- bounds: 39-digit zero-padded decimal (bound_text)
  range_end TEXT NOT NULL,
  unit_size TEXT NOT NULL,            -- decimal, up to 2^64 - 1
  next_begin TEXT NOT NULL,           -- the frontier: the first start not yet in a unit
  exhausted INTEGER NOT NULL DEFAULT 0,
  paused INTEGER NOT NULL DEFAULT 0,
  created_ms INTEGER NOT NULL
);
CREATE TABLE workers (
  id INTEGER PRIMARY KEY,
  client_id TEXT NOT NULL,
  token_hash TEXT NOT NULL UNIQUE,    -- SHA-256 of the bearer token; never the token
  nickname TEXT NOT NULL,
  hardware_hash TEXT NOT NULL,
  build_hash TEXT NOT NULL,
  address TEXT NOT NULL,
  registered_ms INTEGER NOT NULL,
  last_seen_ms INTEGER NOT NULL,
  banned INTEGER NOT NULL DEFAULT 0,
  last_fault_ms INTEGER NOT NULL DEFAULT 0,
  benchmark_backend TEXT,
  benchmark_build_hash TEXT,
  benchmark_profile TEXT,
  benchmark_rate REAL,
  benchmark_ms INTEGER
);
CREATE UNIQUE INDEX workers_client ON workers(client_id) WHERE client_id <> '';
CREATE INDEX workers_seen ON workers(last_seen_ms);
CREATE TABLE units (
  id INTEGER PRIMARY KEY,
  campaign_id INTEGER NOT NULL REFERENCES campaigns(id),
  range_begin TEXT NOT NULL,
  range_end TEXT NOT NULL,
  state TEXT NOT NULL DEFAULT 'open' CHECK (state IN ('open', 'pending', 'validated', 'set_aside')),
  epoch INTEGER NOT NULL DEFAULT 0,   -- the current lease's epoch; heartbeat and complete must match it
  lease_id INTEGER,                   -- the current lease, live until lease_expires_ms
  lease_worker_id INTEGER,
  lease_expires_ms INTEGER,
  canonical_result_id INTEGER,
  validated_ms INTEGER,
  UNIQUE (campaign_id, range_begin)
);
CREATE INDEX units_unsettled ON units(campaign_id, range_begin) WHERE state IN ('open', 'pending');
CREATE INDEX units_validated ON units(campaign_id, validated_ms) WHERE state = 'validated';
CREATE TABLE leases (
  id INTEGER PRIMARY KEY,
  unit_id INTEGER NOT NULL REFERENCES units(id),
  worker_id INTEGER NOT NULL REFERENCES workers(id),
  epoch INTEGER NOT NULL,
  proof_hash TEXT NOT NULL,
  starts_per_second REAL NOT NULL,
  progress TEXT NOT NULL DEFAULT '0',
  leased_ms INTEGER NOT NULL,
  heartbeat_ms INTEGER NOT NULL,
  expires_ms INTEGER NOT NULL,
  state TEXT NOT NULL DEFAULT 'active' CHECK (state IN ('active', 'completed', 'released'))
);
CREATE INDEX leases_worker ON leases(worker_id, state);
CREATE INDEX leases_unit ON leases(unit_id);
CREATE TABLE results (
  id INTEGER PRIMARY KEY,
  unit_id INTEGER NOT NULL REFERENCES units(id),
  lease_id INTEGER NOT NULL UNIQUE REFERENCES leases(id),
  worker_id INTEGER NOT NULL REFERENCES workers(id),
  received_ms INTEGER NOT NULL,
  body TEXT NOT NULL,                 -- the request body, byte for byte
  record TEXT NOT NULL,               -- the result object
  comparable TEXT NOT NULL,           -- what copies are compared on
  status TEXT NOT NULL CHECK (status IN ('pending', 'validated', 'rejected', 'invalidated')),
  needs_confirmation INTEGER NOT NULL,
  audit TEXT NOT NULL,                -- the reply the worker got
  reason TEXT NOT NULL DEFAULT ''
);
CREATE INDEX results_unit ON results(unit_id);
CREATE INDEX results_worker ON results(worker_id, status, received_ms);
)sql",
        // 2: registration challenges move into the database, so that a challenge issued by
        // one server instance can be redeemed at another.
        R"sql(
CREATE TABLE challenges (
  id TEXT PRIMARY KEY,
  nonce TEXT NOT NULL,
  difficulty_bits INTEGER NOT NULL,
  created_ms INTEGER NOT NULL,
  expires_ms INTEGER NOT NULL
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
        "-- 4",
        // 5: a client id is a secret the worker proves itself with, so it is kept only as its
        // SHA-256, like a token. Freed space is zeroed, so the clear texts leave the file.
        R"sql(
PRAGMA secure_delete = ON;
UPDATE workers SET client_id = pelorin_sha256_hex(client_id) WHERE client_id <> '';
)sql",
        // 6: checksums recomputed in spans, over as long as it takes: a unit's progress (so a
        // restart goes on where it stopped) and the span in flight at some instance, and the
        // results that wait for it with the checksums they gave.
        R"sql(
CREATE TABLE recomputations (
  unit_id INTEGER PRIMARY KEY REFERENCES units(id),
  done TEXT NOT NULL DEFAULT '0',           -- starts from the unit's begin summed so far (decimal)
  checksum_sum TEXT NOT NULL DEFAULT '0',   -- of those starts (decimal, unsigned 64-bit)
  checksum_xor TEXT NOT NULL DEFAULT '0',
  finished INTEGER NOT NULL DEFAULT 0,      -- 1: done is the whole unit and the pair is its own
  held_until_ms INTEGER NOT NULL DEFAULT 0, -- a span in flight at some instance, until then
  last_span_ms INTEGER NOT NULL DEFAULT 0,  -- when a span was last added: units take turns
  created_ms INTEGER NOT NULL
);
CREATE INDEX recomputations_queue ON recomputations(finished, last_span_ms);
CREATE TABLE checksum_waits (
  result_id INTEGER PRIMARY KEY REFERENCES results(id),
  unit_id INTEGER NOT NULL REFERENCES units(id),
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
  worker_id INTEGER NOT NULL REFERENCES workers(id),
  network TEXT NOT NULL,
  PRIMARY KEY (worker_id, network)
);
CREATE INDEX worker_networks_network ON worker_networks(network);
ALTER TABLE results ADD COLUMN passed INTEGER NOT NULL DEFAULT 1;
ALTER TABLE results ADD COLUMN copied INTEGER NOT NULL DEFAULT 0;
ALTER TABLE results ADD COLUMN fault_ms INTEGER;
ALTER TABLE workers ADD COLUMN invalidated_ms INTEGER NOT NULL DEFAULT 0;
ALTER TABLE units ADD COLUMN counts_after_result INTEGER NOT NULL DEFAULT 0;
UPDATE results SET passed = 0 WHERE status = 'rejected' AND reason <> 'disagrees with the copies that agree';
UPDATE results SET copied = 1 WHERE status = 'validated'
  AND (SELECT COUNT(DISTINCT r.worker_id) FROM results r WHERE r.unit_id = results.unit_id AND r.status = 'validated') >= 2;
CREATE INDEX results_worker_copied ON results(worker_id, copied, status);
ALTER TABLE units ADD COLUMN lease_overdue_ms INTEGER;
ALTER TABLE leases ADD COLUMN overtaken INTEGER NOT NULL DEFAULT 0;
)sql",
        // 8: the claim's index walks, which never pass a held lease: open units by the end of
        // their lease (never leased, or handed back, first) and of its maximum age, and the
        // units that wait for a copy. And the index of units by holder that only PostgreSQL had.
        R"sql(
CREATE INDEX units_pending ON units(campaign_id) WHERE state = 'pending';
CREATE INDEX units_open_expiry ON units(lease_expires_ms) WHERE state = 'open';
CREATE INDEX units_open_overdue ON units(lease_overdue_ms) WHERE state = 'open' AND lease_overdue_ms IS NOT NULL;
CREATE INDEX units_lease_worker ON units(lease_worker_id) WHERE lease_worker_id IS NOT NULL;
)sql",
        // 9: the write /healthz makes, so a database that reads but cannot be written is seen;
        // bans of whole networks and machines, so that a banned worker cannot come back under
        // a new identity; and why a worker was banned.
        R"sql(
CREATE TABLE health (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  checked_ms INTEGER NOT NULL
);
CREATE TABLE bans (
  kind TEXT NOT NULL CHECK (kind IN ('network', 'hardware')),
  value TEXT NOT NULL,                -- a CIDR network (address/prefix), or a hardware hash
  reason TEXT NOT NULL,
  banned_ms INTEGER NOT NULL,
  PRIMARY KEY (kind, value)
);
ALTER TABLE workers ADD COLUMN ban_reason TEXT NOT NULL DEFAULT '';
)sql",
        // 10: the names volunteers choose: a team beside the nickname, when either last changed
        // (changes are rate-limited), and indexes for the page's pages of one volunteer or team.
        R"sql(
ALTER TABLE workers ADD COLUMN team TEXT NOT NULL DEFAULT '';
ALTER TABLE workers ADD COLUMN names_changed_ms INTEGER NOT NULL DEFAULT 0;
CREATE INDEX workers_nickname ON workers(nickname);
CREATE INDEX workers_team ON workers(team) WHERE team <> '';
)sql",
        // 11: nothing on SQLite. PostgreSQL's heartbeat moved into the database, to save its
        // round trips; the numbers stay the same on both engines.
        "",
    };
    return migrations;
}

int sqlite_schema_version(SqliteDb& db) {
    SqliteStatement s = db.prepare("PRAGMA user_version");
    s.step();
    return static_cast<int>(s.int64(0));
}

void migrate_sqlite(SqliteDb& db, const std::string& path_text, int target, bool create) {
    const auto& migrations = sqlite_migrations();
    const int newest = static_cast<int>(migrations.size());
    if (target < 0 || target > newest) target = newest;
    SqliteTransaction tx(db);
    const int version = sqlite_schema_version(db);
    if (version > newest)
        throw std::runtime_error("the database " + path_text + " has schema version " + std::to_string(version) +
                                 "; this program knows versions up to " + std::to_string(newest) +
                                 ": use a newer pelorin-coordinator");
    if (version == 0 && !create) throw std::runtime_error(no_database_text(path_text));
    for (int v = version; v < target; ++v) db.exec(migrations[static_cast<std::size_t>(v)]);
    if (version < target) db.exec("PRAGMA user_version = " + std::to_string(target));
    tx.commit();
}

}  // namespace pelorin::server
