#include "server/store/migrations.hpp"

#include <stdexcept>

namespace pelorin::server {
namespace {

constexpr auto kSqlite = DatabaseEngine::sqlite;
constexpr auto kPostgres = DatabaseEngine::postgresql;

// PostgreSQL had the index of units by holder from the start, SQLite since migration 8.
constexpr std::string_view kUnitsByHolder = R"sql(
CREATE INDEX units_lease_worker ON units(lease_worker_id) WHERE lease_worker_id IS NOT NULL;
)sql";

void add_piece(std::string& out, std::string_view piece, const SchemaDialect& dialect) {
    if (piece == "ID_KEY") {
        out += dialect.id_key;
    } else if (piece == "BIGINT") {
        out += dialect.bigint;
    } else if (piece == "DOUBLE") {
        out += dialect.double_type;
    } else if (piece == "BOOLEAN") {
        out += dialect.boolean;
    } else if (piece == "TRUE") {
        out += dialect.true_value;
    } else if (piece == "FALSE") {
        out += dialect.false_value;
    } else if (piece == "BOUND") {
        out += dialect.bound;
    } else {
        throw std::logic_error("unknown schema piece {" + std::string(piece) + "}");
    }
}

}  // namespace

const std::vector<Migration>& schema_migrations() {
    static const std::vector<Migration> migrations = {
        // 1: campaigns, their units, leases and results, and the workers.
        {{
            {std::nullopt, R"sql(
CREATE TABLE campaigns (
  id {ID_KEY},
  name TEXT NOT NULL UNIQUE,
  range_begin {BOUND} NOT NULL,          -- bounds: 39-digit zero-padded decimal (bound_text)
  range_end {BOUND} NOT NULL,
  unit_size TEXT NOT NULL,            -- decimal, up to 2^64 - 1
  next_begin {BOUND} NOT NULL,           -- the frontier: the first start not yet in a unit
  exhausted {BOOLEAN} NOT NULL DEFAULT {FALSE},
  paused {BOOLEAN} NOT NULL DEFAULT {FALSE},
  created_ms {BIGINT} NOT NULL
);
CREATE TABLE workers (
  id {ID_KEY},
  client_id TEXT NOT NULL,
  token_hash TEXT NOT NULL UNIQUE,    -- SHA-256 of the bearer token; never the token
  nickname TEXT NOT NULL,
  hardware_hash TEXT NOT NULL,
  build_hash TEXT NOT NULL,
  address TEXT NOT NULL,
  registered_ms {BIGINT} NOT NULL,
  last_seen_ms {BIGINT} NOT NULL,
  banned {BOOLEAN} NOT NULL DEFAULT {FALSE},
  last_fault_ms {BIGINT} NOT NULL DEFAULT 0,
  benchmark_backend TEXT,
  benchmark_build_hash TEXT,
  benchmark_profile TEXT,
  benchmark_rate {DOUBLE},
  benchmark_ms {BIGINT}
);
CREATE UNIQUE INDEX workers_client ON workers(client_id) WHERE client_id <> '';
CREATE INDEX workers_seen ON workers(last_seen_ms);
CREATE TABLE units (
  id {ID_KEY},
  campaign_id {BIGINT} NOT NULL REFERENCES campaigns(id),
  range_begin {BOUND} NOT NULL,
  range_end {BOUND} NOT NULL,
  state TEXT NOT NULL DEFAULT 'open' CHECK (state IN ('open', 'pending', 'validated', 'set_aside')),
  epoch {BIGINT} NOT NULL DEFAULT 0,   -- the current lease's epoch; heartbeat and complete must match it
  lease_id {BIGINT},                   -- the current lease, live until lease_expires_ms
  lease_worker_id {BIGINT},
  lease_expires_ms {BIGINT},
  canonical_result_id {BIGINT},
  validated_ms {BIGINT},
  UNIQUE (campaign_id, range_begin)
);
CREATE INDEX units_unsettled ON units(campaign_id, range_begin) WHERE state IN ('open', 'pending');
CREATE INDEX units_validated ON units(campaign_id, validated_ms) WHERE state = 'validated';
)sql"},
            {kPostgres, kUnitsByHolder},
            {std::nullopt, R"sql(
CREATE TABLE leases (
  id {ID_KEY},
  unit_id {BIGINT} NOT NULL REFERENCES units(id),
  worker_id {BIGINT} NOT NULL REFERENCES workers(id),
  epoch {BIGINT} NOT NULL,
  proof_hash TEXT NOT NULL,
  starts_per_second {DOUBLE} NOT NULL,
  progress TEXT NOT NULL DEFAULT '0',
  leased_ms {BIGINT} NOT NULL,
  heartbeat_ms {BIGINT} NOT NULL,
  expires_ms {BIGINT} NOT NULL,
  state TEXT NOT NULL DEFAULT 'active' CHECK (state IN ('active', 'completed', 'released'))
);
CREATE INDEX leases_worker ON leases(worker_id, state);
CREATE INDEX leases_unit ON leases(unit_id);
CREATE TABLE results (
  id {ID_KEY},
  unit_id {BIGINT} NOT NULL REFERENCES units(id),
  lease_id {BIGINT} NOT NULL UNIQUE REFERENCES leases(id),
  worker_id {BIGINT} NOT NULL REFERENCES workers(id),
  received_ms {BIGINT} NOT NULL,
  body TEXT NOT NULL,                 -- the request body, byte for byte
  record TEXT NOT NULL,               -- the result object
  comparable TEXT NOT NULL,           -- what copies are compared on
  status TEXT NOT NULL CHECK (status IN ('pending', 'validated', 'rejected', 'invalidated')),
  needs_confirmation {BOOLEAN} NOT NULL,
  audit TEXT NOT NULL,                -- the reply the worker got
  reason TEXT NOT NULL DEFAULT ''
);
CREATE INDEX results_unit ON results(unit_id);
CREATE INDEX results_worker ON results(worker_id, status, received_ms);
)sql"},
        }},
        // 2: registration challenges move into the database, so that a challenge issued by
        // one server instance can be redeemed at another.
        {{
            {std::nullopt, R"sql(
CREATE TABLE challenges (
  id TEXT PRIMARY KEY,
  nonce TEXT NOT NULL,
  difficulty_bits INTEGER NOT NULL,
  created_ms {BIGINT} NOT NULL,
  expires_ms {BIGINT} NOT NULL
);
CREATE INDEX challenges_age ON challenges(created_ms);
)sql"},
        }},
        // 3: the public page and the operator's view read leases by their last sign of life
        // and their expiry, and results by their standing, without a pass over every row.
        {{
            {std::nullopt, R"sql(
CREATE INDEX leases_heartbeat ON leases(heartbeat_ms);
CREATE INDEX leases_expiry ON leases(state, expires_ms);
CREATE INDEX results_status ON results(status, unit_id);
)sql"},
        }},
        // 4: changes nothing; the number was given to a change that has not been made, and a
        // database past it must never be asked to run it, so that change comes as a later one.
        {},
        // 5: a client id is a secret the worker proves itself with, so it is kept only as its
        // SHA-256, like a token. SQLite hashes through the connection's own function, and zeroes
        // freed space so that the clear texts leave the file.
        {{
            {kSqlite, R"sql(
PRAGMA secure_delete = ON;
UPDATE workers SET client_id = pelorin_sha256_hex(client_id) WHERE client_id <> '';
)sql"},
            {kPostgres, R"sql(
UPDATE workers SET client_id = encode(sha256(convert_to(client_id, 'UTF8')), 'hex') WHERE client_id <> '';
)sql"},
        }},
        // 6: checksums recomputed in spans, over as long as it takes: a unit's progress (so a
        // restart goes on where it stopped) and the span in flight at some instance, and the
        // results that wait for it with the checksums they gave.
        {{
            {std::nullopt, R"sql(
CREATE TABLE recomputations (
  unit_id {BIGINT} PRIMARY KEY REFERENCES units(id),
  done TEXT NOT NULL DEFAULT '0',           -- starts from the unit's begin summed so far (decimal)
  checksum_sum TEXT NOT NULL DEFAULT '0',   -- of those starts (decimal, unsigned 64-bit)
  checksum_xor TEXT NOT NULL DEFAULT '0',
  finished {BOOLEAN} NOT NULL DEFAULT {FALSE},      -- 1: done is the whole unit and the pair is its own
  held_until_ms {BIGINT} NOT NULL DEFAULT 0, -- a span in flight at some instance, until then
  last_span_ms {BIGINT} NOT NULL DEFAULT 0,  -- when a span was last added: units take turns
  created_ms {BIGINT} NOT NULL
);
CREATE INDEX recomputations_queue ON recomputations(finished, last_span_ms);
CREATE TABLE checksum_waits (
  result_id {BIGINT} PRIMARY KEY REFERENCES results(id),
  unit_id {BIGINT} NOT NULL REFERENCES units(id),
  checksum_sum TEXT NOT NULL,               -- as the result gave them
  checksum_xor TEXT NOT NULL
);
CREATE INDEX checksum_waits_unit ON checksum_waits(unit_id);
)sql"},
        }},
        // 7: independent copies. The networks each worker was seen on; whether a result passed
        // the checks (an outvoted one did), was confirmed by an independent copy, and when it
        // made its worker faulty; when the operator set a worker's results aside; the result
        // after which a reopened unit counts refusals again; and leases past their maximum age,
        // whose unit also goes to another worker while they may still complete.
        {{
            {std::nullopt, R"sql(
CREATE TABLE worker_networks (
  worker_id {BIGINT} NOT NULL REFERENCES workers(id),
  network TEXT NOT NULL,
  PRIMARY KEY (worker_id, network)
);
CREATE INDEX worker_networks_network ON worker_networks(network);
ALTER TABLE results ADD COLUMN passed {BOOLEAN} NOT NULL DEFAULT {TRUE};
ALTER TABLE results ADD COLUMN copied {BOOLEAN} NOT NULL DEFAULT {FALSE};
ALTER TABLE results ADD COLUMN fault_ms {BIGINT};
ALTER TABLE workers ADD COLUMN invalidated_ms {BIGINT} NOT NULL DEFAULT 0;
ALTER TABLE units ADD COLUMN counts_after_result {BIGINT} NOT NULL DEFAULT 0;
UPDATE results SET passed = {FALSE} WHERE status = 'rejected' AND reason <> 'disagrees with the copies that agree';
UPDATE results SET copied = {TRUE} WHERE status = 'validated'
  AND (SELECT COUNT(DISTINCT r.worker_id) FROM results r WHERE r.unit_id = results.unit_id AND r.status = 'validated') >= 2;
CREATE INDEX results_worker_copied ON results(worker_id, copied, status);
ALTER TABLE units ADD COLUMN lease_overdue_ms {BIGINT};
ALTER TABLE leases ADD COLUMN overtaken {BOOLEAN} NOT NULL DEFAULT {FALSE};
)sql"},
        }},
        // 8: the claim's index walks, which never pass a held lease: open units by the end of
        // their lease (never leased, or handed back, first) and of its maximum age, and the
        // units that wait for a copy. PostgreSQL walks the open units never leased by range;
        // SQLite finds them at the head of units_open_expiry, where its index keeps NULLs
        // first. And on SQLite the index of units by holder that PostgreSQL had already.
        {{
            {std::nullopt, R"sql(
CREATE INDEX units_pending ON units(campaign_id) WHERE state = 'pending';
)sql"},
            {kPostgres, R"sql(
CREATE INDEX units_open_free ON units(campaign_id, range_begin) WHERE state = 'open' AND lease_expires_ms IS NULL;
)sql"},
            {std::nullopt, R"sql(
CREATE INDEX units_open_expiry ON units(lease_expires_ms) WHERE state = 'open';
CREATE INDEX units_open_overdue ON units(lease_overdue_ms) WHERE state = 'open' AND lease_overdue_ms IS NOT NULL;
)sql"},
            {kSqlite, kUnitsByHolder},
        }},
        // 9: the write /healthz makes, so a database that reads but cannot be written is seen;
        // bans of whole networks and machines, so that a banned worker cannot come back under
        // a new identity; and why a worker was banned.
        {{
            {std::nullopt, R"sql(
CREATE TABLE health (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  checked_ms {BIGINT} NOT NULL
);
CREATE TABLE bans (
  kind TEXT NOT NULL CHECK (kind IN ('network', 'hardware')),
  value TEXT NOT NULL,                -- a CIDR network (address/prefix), or a hardware hash
  reason TEXT NOT NULL,
  banned_ms {BIGINT} NOT NULL,
  PRIMARY KEY (kind, value)
);
ALTER TABLE workers ADD COLUMN ban_reason TEXT NOT NULL DEFAULT '';
)sql"},
        }},
        // 10: the names volunteers choose: a team beside the nickname, when either last changed
        // (changes are rate-limited), and indexes for the page's pages of one volunteer or team.
        {{
            {std::nullopt, R"sql(
ALTER TABLE workers ADD COLUMN team TEXT NOT NULL DEFAULT '';
ALTER TABLE workers ADD COLUMN names_changed_ms {BIGINT} NOT NULL DEFAULT 0;
CREATE INDEX workers_nickname ON workers(nickname);
CREATE INDEX workers_team ON workers(team) WHERE team <> '';
)sql"},
        }},
        // 11: a heartbeat in one round trip on PostgreSQL, the most frequent request of all: the
        // statements the store would send one by one, run in the database. Each statement sees
        // what was committed before it (READ COMMITTED), as when they came one by one, and the
        // unit's row lock comes first, as in a complete. Nothing on SQLite, where a statement
        // costs no round trip.
        {{
            {kPostgres, R"sql(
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
)sql"},
        }},
    };
    return migrations;
}

std::string render_schema_sql(std::string_view sql, const SchemaDialect& dialect) {
    std::string out;
    out.reserve(sql.size() + sql.size() / 4);
    for (std::size_t i = 0; i < sql.size(); ++i) {
        if (sql[i] != '{') {
            out += sql[i];
            continue;
        }
        const std::size_t end = sql.find('}', i);
        if (end == std::string_view::npos) throw std::logic_error("a schema piece left open: " + std::string(sql));
        add_piece(out, sql.substr(i + 1, end - i - 1), dialect);
        i = end;
    }
    return out;
}

std::vector<std::string> render_migrations(const SchemaDialect& dialect) {
    std::vector<std::string> texts;
    for (const Migration& migration : schema_migrations()) {
        std::string text;
        for (const MigrationStep& step : migration.steps) {
            if (!step.only) {
                text += render_schema_sql(step.sql, dialect);
            } else if (*step.only == dialect.engine) {
                text += step.sql;
            }
        }
        texts.push_back(std::move(text));
    }
    return texts;
}

}  // namespace pelorin::server
