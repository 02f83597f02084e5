#include "server/store/sqlite_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "server/store/store_limits.hpp"
#include "server/store/bound_text.hpp"
#include "server/store/database_url.hpp"
#include "server/store/ids.hpp"
#include "server/store/lease_age.hpp"
#include "server/store/sqlite_migrations.hpp"
#include "server/store/store_operations.hpp"
#include "server/store/sqlite_transaction.hpp"
#include "server/store/store_rows.hpp"

namespace pelorin::server {
namespace {

using namespace store_rows;
using Kind = SqliteTransaction::Kind;

// A lease granted: the unit gets a new epoch and the lease that carries it.
ClaimOutcome grant(SqliteDb& db, std::int64_t unit_id, const ClaimRequest& request, std::int64_t worker,
                   std::int64_t now) {
    SqliteStatement unit = db.prepare(
        "SELECT range_begin, range_end, epoch + 1, lease_worker_id IS ?2 AND lease_overdue_ms IS NOT NULL, "
        "lease_overdue_ms FROM units WHERE id = ?1");
    unit.bind(unit_id, worker).step();
    const UnitRange range = range_of(unit.text(0), unit.text(1));
    const std::int64_t epoch = unit.int64(2);
    const std::int64_t expires = now + request.lease_timeout_ms;
    // The worker's own expired unit keeps its first deadline: letting a lease lapse and asking
    // again does not buy more time.
    const std::int64_t overdue = unit.int64(3) != 0
                                     ? unit.int64(4)
                                     : now + lease_max_age_ms(request.lease_max_age_ms, unit_size(range),
                                                              request.starts_per_second);
    // A live lease past its maximum age is overtaken: its worker may still complete the unit.
    db.prepare("UPDATE leases SET overtaken = 1 WHERE id = (SELECT lease_id FROM units WHERE id = ?1 "
               "AND lease_expires_ms > ?2) AND state = 'active'")
        .bind(unit_id, now)
        .run();
    db.prepare("INSERT INTO leases (unit_id, worker_id, epoch, proof_hash, starts_per_second, leased_ms, heartbeat_ms, "
               "expires_ms) VALUES (?, ?, ?, ?, ?, ?, ?, ?)")
        .bind(unit_id, worker, epoch, request.proof_hash, request.starts_per_second, now, now, expires)
        .run();
    const std::int64_t lease = db.last_insert_id();
    db.prepare("UPDATE units SET epoch = ?, lease_id = ?, lease_worker_id = ?, lease_expires_ms = ?, "
               "lease_overdue_ms = ? WHERE id = ?")
        .bind(epoch, lease, worker, expires, overdue, unit_id)
        .run();
    ClaimOutcome out;
    out.kind = ClaimOutcome::Kind::granted;
    out.lease_id = lease_name(lease);
    out.range = range;
    return out;
}

// The next unit this worker may take, in a running campaign, not leased, not one it was refused
// on within the hold, and not one whose result waits for its checksums and would settle it if
// they are right (it needs no copy, or another worker's result is there). First a unit that
// awaits a copy and has no result standing from a worker this one is not independent of
// (another registration, hardware and network), drawn at random so that a partner asking right
// after a result cannot count on getting its unit; then the first open unit.
std::optional<std::int64_t> claimable_unit(SqliteDb& db, std::int64_t worker, std::int64_t now,
                                           std::int64_t refused_hold_ms) {
    static const std::string kRunning = "FROM units u JOIN campaigns c ON c.id = u.campaign_id WHERE c.paused = 0 ";
    static const std::string kUnleased =
        "AND (u.lease_expires_ms IS NULL OR u.lease_expires_ms <= ?2 "
        "OR (u.lease_overdue_ms <= ?2 AND u.lease_worker_id <> ?1)) ";
    static const std::string kNotHeldBack =
        "AND NOT EXISTS (SELECT 1 FROM results r WHERE r.unit_id = u.id AND r.worker_id = ?1 "
        "AND (r.status IN ('pending', 'validated') OR (r.status = 'rejected' AND r.received_ms > ?2 - ?3))) "
        "AND NOT EXISTS (SELECT 1 FROM checksum_waits w JOIN results r ON r.id = w.result_id WHERE w.unit_id = u.id "
        "AND (r.needs_confirmation = 0 OR EXISTS (SELECT 1 FROM results o WHERE o.unit_id = u.id AND o.worker_id <> r.worker_id "
        "AND o.status IN ('pending', 'validated')))) "
        // A unit a banned worker held goes to none that shares its machine or a network: its
        // next identity would bring the checkpoint it kept.
        "AND NOT EXISTS (SELECT 1 FROM leases bl JOIN workers bw ON bw.id = bl.worker_id WHERE bl.unit_id = u.id "
        "AND bw.banned = 1 AND bw.id <> ?1 AND (bw.hardware_hash = (SELECT hardware_hash FROM workers WHERE id = ?1) "
        "OR EXISTS (SELECT 1 FROM worker_networks n JOIN worker_networks m ON m.network = n.network "
        "WHERE n.worker_id = bw.id AND m.worker_id = ?1))) ";
    SqliteStatement copy = db.prepare(
        "SELECT u.id " + kRunning + kUnleased + kNotHeldBack +
        "AND u.state = 'pending' AND NOT EXISTS (SELECT 1 FROM results r JOIN workers w ON w.id = r.worker_id "
        "WHERE r.unit_id = u.id AND r.passed = 1 AND r.status <> 'invalidated' AND (r.worker_id = ?1 "
        "OR w.hardware_hash = (SELECT hardware_hash FROM workers WHERE id = ?1) "
        "OR EXISTS (SELECT 1 FROM worker_networks n JOIN worker_networks m ON m.network = n.network "
        "WHERE n.worker_id = r.worker_id AND m.worker_id = ?1))) "
        "ORDER BY random() LIMIT 1");
    if (copy.bind(worker, now, refused_hold_ms).step()) return copy.int64(0);
    // The lowest open unit, from three index walks that never pass a held lease: units never
    // leased (or handed back), leases run out, and leases past their maximum age.
    static const std::string kLowestOf = "SELECT u.id, u.campaign_id, u.range_begin " + kRunning + "AND u.state = 'open' ";
    static const std::string kFirst = kNotHeldBack + "ORDER BY u.campaign_id, u.range_begin LIMIT 1";
    SqliteStatement open = db.prepare(
        "SELECT id FROM (SELECT * FROM (" + kLowestOf + "AND u.lease_expires_ms IS NULL " + kFirst +
        ") UNION ALL SELECT * FROM (" + kLowestOf + "AND u.lease_expires_ms <= ?2 " + kFirst +
        ") UNION ALL SELECT * FROM (" + kLowestOf + "AND u.lease_overdue_ms <= ?2 AND u.lease_worker_id <> ?1 " +
        kFirst + ")) ORDER BY campaign_id, range_begin LIMIT 1");
    if (open.bind(worker, now, refused_hold_ms).step()) return open.int64(0);
    return std::nullopt;
}

// Makes up to kFrontierWindow units at the frontier of the first running campaign that has
// starts left; false when none has.
bool extend_frontier(SqliteDb& db) {
    SqliteStatement c = db.prepare(
        "SELECT id, range_end, unit_size, next_begin FROM campaigns WHERE paused = 0 AND exhausted = 0 ORDER BY id "
        "LIMIT 1");
    if (!c.step()) return false;
    const std::int64_t campaign = c.int64(0);
    const StoredBound end = bound_from_text(c.text(1));
    const std::uint64_t size = parse_unit_size(c.text(2));
    U128 at = bound_from_text(c.text(3)).value;
    bool exhausted = false;
    for (int i = 0; i < kFrontierWindow && !exhausted; ++i) {
        bool overflow = false;
        const U128 sum = add_u64(at, size, &overflow);
        // A unit ends with the campaign when a whole unit would reach or pass its end.
        StoredBound unit_end{sum, false};
        if (overflow || (!end.is_2_128 && !(sum < end.value))) unit_end = end;
        db.prepare("INSERT INTO units (campaign_id, range_begin, range_end) VALUES (?, ?, ?)")
            .bind(campaign, bound_text(at), bound_text(unit_end.value, unit_end.is_2_128))
            .run();
        exhausted = unit_end.is_2_128 == end.is_2_128 && (end.is_2_128 || unit_end.value == end.value);
        at = unit_end.value;
    }
    db.prepare("UPDATE campaigns SET next_begin = ?, exhausted = ? WHERE id = ?")
        .bind(exhausted ? bound_text(end.value, end.is_2_128) : bound_text(at), exhausted, campaign)
        .run();
    return true;
}

// The file checked (it must exist unless it may be made) and migrated on the one connection
// that may create it, before the pool and the writer open theirs, which never do.
const std::filesystem::path& opened(const std::filesystem::path& path, int schema_version, bool create) {
    std::error_code ec;
    if (!create && !std::filesystem::exists(path, ec)) throw std::runtime_error(no_database_text(path.string()));
    SqliteDb db(path, create);
    migrate_sqlite(db, path.string(), schema_version, create);
    return path;
}

void touch_worker(SqliteDb& db, std::int64_t worker, std::int64_t now) {
    db.prepare("UPDATE workers SET last_seen_ms = ? WHERE id = ?").bind(now, worker).run();
}

}  // namespace

SqliteStore::SqliteStore(const std::filesystem::path& path, int schema_version, bool create)
    : pool_(opened(path, schema_version, create)), writer_(path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throw std::runtime_error("cannot read the database file " + path.string() + ": " + std::strerror(errno));
    device_ = static_cast<std::uint64_t>(st.st_dev);
    inode_ = static_cast<std::uint64_t>(st.st_ino);
    // SQLite gives the -wal and -shm files the database's own mode. A file another user owns
    // (root reading the service's database) is left as it is.
    if ((st.st_mode & 077) != 0 && st.st_uid == ::geteuid()) ::chmod(path.c_str(), 0600);
}

int SqliteStore::schema_version() {
    auto db = pool_.borrow();
    return sqlite_schema_version(*db);
}

bool SqliteStore::healthy(std::string& reason) {
    const std::string& path = pool_.path().string();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // An open connection goes on writing into a deleted file, and every result written
        // there is lost when the server stops.
        reason = errno == ENOENT ? "the database file " + path + " was deleted or moved"
                                 : "cannot read the database file " + path + ": " + std::strerror(errno);
        return false;
    }
    if (static_cast<std::uint64_t>(st.st_dev) != device_ || static_cast<std::uint64_t>(st.st_ino) != inode_) {
        reason = "the database file " + path + " was replaced by another file";
        return false;
    }
    // Open connections keep writing a file made read-only; a restart could not (the owner's
    // bit counts too: root may write anything, the service's user may not).
    if ((st.st_mode & S_IWUSR) == 0 || ::access(path.c_str(), W_OK) != 0) {
        reason = "the database file " + path + " is read-only";
        return false;
    }
    try {
        // A real write, committed: a database that reads but cannot take a result (a full
        // disk, a file system gone read-only) is not healthy.
        // It goes through the writer, as every worker's call does.
        writer_.run([](SqliteDb& db) {
            SqliteTransaction tx(db, SqliteTransaction::Kind::part);
            db.prepare("INSERT INTO health (id, checked_ms) VALUES (1, ?1) ON CONFLICT (id) DO UPDATE SET checked_ms = ?1")
                .bind(db.now_ms())
                .run();
            tx.commit();
        });
        return true;
    } catch (const std::exception& e) {
        reason = e.what();
        return false;
    }
}

void SqliteStore::add_campaign(const CampaignDefinition& definition) {
    store_operations::check_campaign(definition);
    auto db = pool_.borrow();
    in_transaction(*db, Kind::write, [&](SqlTransaction& tx) { store_operations::add_campaign(tx, definition); });
}

void SqliteStore::set_campaign_paused(const std::string& name, bool paused) {
    auto db = pool_.borrow();
    in_transaction(*db, Kind::write, [&](SqlTransaction& tx) {
        store_operations::set_campaign_paused(tx, name, paused);
    });
}

ReopenOutcome SqliteStore::reopen_set_aside(const std::string& name, unsigned set_aside_after) {
    auto db = pool_.borrow();
    return in_transaction(*db, Kind::write, [&](SqlTransaction& tx) {
        return store_operations::reopen_set_aside(tx, name, set_aside_after);
    });
}

std::vector<CampaignDefinition> SqliteStore::campaigns() {
    auto db = pool_.borrow();
    SqliteSql sql(*db);
    return store_operations::campaigns(sql);
}

void SqliteStore::add_challenge(const Challenge& challenge, std::int64_t lifetime_ms, std::int64_t max_open) {
    writer_.run([&](SqliteDb& db) {
        in_transaction(db, Kind::part, [&](SqlTransaction& tx) {
            store_operations::add_challenge(tx, challenge, lifetime_ms, max_open);
        });
    });
}

std::optional<Challenge> SqliteStore::find_challenge(const std::string& id) {
    auto db = pool_.borrow();
    return in_transaction(*db, Kind::read, [&](SqlReader& tx) { return store_operations::find_challenge(tx, id); });
}

std::optional<std::string> SqliteStore::register_worker(const Registration& r) {
    return writer_.run([&](SqliteDb& db) {
        return in_transaction(db, Kind::part, [&](SqlTransaction& tx) {
            return store_operations::register_worker(tx, r);
        });
    });
}

std::optional<WorkerAuth> SqliteStore::worker_by_token_hash(const std::string& token_hash) {
    auto db = pool_.borrow();
    SqliteSql sql(*db);
    return store_operations::worker_by_token_hash(sql, token_hash);
}

void SqliteStore::record_benchmark(const std::string& worker_id, const Benchmark& b) {
    const auto worker = worker_number(worker_id);
    if (!worker) return;
    writer_.run([&](SqliteDb& db) {
        in_transaction(db, Kind::part, [&](SqlTransaction& tx) { store_operations::record_benchmark(tx, *worker, b); });
    });
}

NamesOutcome SqliteStore::set_worker_names(const std::string& worker_id, const WorkerNames& names,
                                          std::int64_t min_interval_ms) {
    const auto worker = worker_number(worker_id);
    if (!worker) return NamesOutcome{};
    auto db = pool_.borrow();
    return in_transaction(*db, Kind::write, [&](SqlTransaction& tx) {
        return store_operations::set_worker_names(tx, *worker, names, min_interval_ms);
    });
}

ClaimOutcome SqliteStore::claim_unit(const ClaimRequest& request) {
    const auto worker = worker_number(request.worker_id);
    if (!worker) return ClaimOutcome{};
    return writer_.run([&](SqliteDb& db) -> ClaimOutcome {
        SqliteTransaction tx(db, SqliteTransaction::Kind::part);
        const std::int64_t now = db.now_ms();
        touch_worker(db, *worker, now);
        SqliteSql sql(db);
        note_network(sql, *worker, request.network);

        // The lease the worker holds comes back, prolonged: it resumes its unit.
        SqliteStatement held = db.prepare(
            "SELECT l.id, u.id, u.range_begin, u.range_end FROM leases l JOIN units u ON u.id = l.unit_id "
            "WHERE l.worker_id = ? AND l.state = 'active' AND u.lease_id = l.id AND u.epoch = l.epoch "
            "AND u.lease_expires_ms > ? ORDER BY l.id DESC LIMIT 1");
        if (held.bind(*worker, now).step()) {
            const std::int64_t expires = now + request.lease_timeout_ms;
            db.prepare("UPDATE leases SET heartbeat_ms = ?, expires_ms = ? WHERE id = ?").bind(now, expires, held.int64(0)).run();
            db.prepare("UPDATE units SET lease_expires_ms = ? WHERE id = ?").bind(expires, held.int64(1)).run();
            ClaimOutcome out;
            out.kind = ClaimOutcome::Kind::granted;
            out.lease_id = lease_name(held.int64(0));
            out.range = range_of(held.text(2), held.text(3));
            tx.commit();
            return out;
        }

        // A lease of this worker that expired while nobody else took the unit: the same unit
        // under a new lease, so the worker resumes it from its checkpoint. From the worker's
        // leases (CROSS JOIN keeps that order): from the units, it would pass every held one.
        SqliteStatement own = db.prepare(
            "SELECT u.id FROM leases l CROSS JOIN units u ON u.id = l.unit_id AND u.lease_id = l.id AND u.epoch = l.epoch "
            "JOIN campaigns c ON c.id = u.campaign_id "
            "WHERE l.worker_id = ? AND l.state = 'active' AND u.lease_expires_ms <= ? "
            "AND u.state IN ('open', 'pending') AND c.paused = 0 ORDER BY u.lease_expires_ms DESC LIMIT 1");
        std::optional<std::int64_t> unit;
        if (own.bind(*worker, now).step()) unit = own.int64(0);
        if (!unit) unit = claimable_unit(db, *worker, now, request.refused_hold_ms);
        if (!unit && extend_frontier(db)) unit = claimable_unit(db, *worker, now, request.refused_hold_ms);
        if (unit) {
            ClaimOutcome out = grant(db, *unit, request, *worker, now);
            tx.commit();
            return out;
        }

        // Nothing for this worker: work remains (units others hold or must copy, paused
        // campaigns, no campaign yet) or every campaign is settled.
        // Set-aside units keep a campaign from completing: they wait for the operator.
        SqliteStatement left = db.prepare(
            "SELECT EXISTS (SELECT 1 FROM campaigns), "
            "EXISTS (SELECT 1 FROM campaigns c WHERE c.paused = 0 AND (c.exhausted = 0 OR EXISTS (SELECT 1 FROM units u "
            "WHERE u.campaign_id = c.id AND u.state IN ('open', 'pending')))), "
            "EXISTS (SELECT 1 FROM campaigns c WHERE c.paused <> 0 AND (c.exhausted = 0 OR EXISTS (SELECT 1 FROM units u "
            "WHERE u.campaign_id = c.id AND u.state IN ('open', 'pending')))), "
            "EXISTS (SELECT 1 FROM units WHERE state = 'set_aside')");
        left.step();
        const ClaimOutcome out = idle_claim(left.int64(0) != 0, left.int64(1) != 0, left.int64(2) != 0,
                                            left.int64(3) != 0, request.set_aside_settles);
        tx.commit();
        return out;
    });
}

HeartbeatOutcome SqliteStore::heartbeat(const std::string& worker_id, const std::string& lease_id,
                                        std::uint64_t progress, std::int64_t lease_timeout_ms) {
    using Kind = HeartbeatOutcome::Kind;
    const auto worker = worker_number(worker_id);
    const auto lease = lease_number(lease_id);
    if (!worker || !lease) return HeartbeatOutcome{Kind::unknown};
    return writer_.run([&](SqliteDb& db) -> HeartbeatOutcome {
        SqliteTransaction tx(db, SqliteTransaction::Kind::part);
        const std::int64_t now = db.now_ms();
        SqliteStatement s = db.prepare(
            "SELECT l.worker_id, l.state, u.lease_id = l.id AND u.epoch = l.epoch AND u.lease_expires_ms > ?, "
            "u.range_begin, u.range_end, u.id, l.overtaken AND u.state IN ('open', 'pending') "
            "FROM leases l JOIN units u ON u.id = l.unit_id WHERE l.id = ?");
        if (!s.bind(now, *lease).step()) return HeartbeatOutcome{Kind::unknown};
        if (s.int64(0) != *worker) return HeartbeatOutcome{Kind::other_worker};
        if (s.text(1) == "completed") return HeartbeatOutcome{Kind::completed};
        // An overtaken lease lives on beside the unit's current one until the unit is settled.
        const bool overtaken = s.int64(6) != 0;
        if (s.text(1) != "active" || (s.int64(2) == 0 && !overtaken)) return HeartbeatOutcome{Kind::expired};
        if (progress > unit_size(range_of(s.text(3), s.text(4)))) return HeartbeatOutcome{Kind::beyond_unit};
        const std::int64_t expires = now + lease_timeout_ms;
        db.prepare("UPDATE leases SET progress = ?, heartbeat_ms = ?, expires_ms = ? WHERE id = ?")
            .bind(std::to_string(progress), now, expires, *lease)
            .run();
        if (s.int64(2) != 0) db.prepare("UPDATE units SET lease_expires_ms = ? WHERE id = ?").bind(expires, s.int64(5)).run();
        touch_worker(db, *worker, now);
        tx.commit();
        return HeartbeatOutcome{Kind::alive};
    });
}

bool SqliteStore::set_worker_banned(const std::string& worker_id, bool banned, const std::string& reason) {
    const auto worker = worker_number(worker_id);
    if (!worker) return false;
    auto db = pool_.borrow();
    return in_transaction(*db, Kind::write, [&](SqlTransaction& tx) {
        return store_operations::set_worker_banned(tx, *worker, banned, reason);
    });
}

std::vector<Ban> SqliteStore::bans() {
    auto db = pool_.borrow();
    return in_transaction(*db, Kind::read, [](SqlReader& tx) { return store_operations::bans(tx); });
}

bool SqliteStore::set_ban(const Ban& ban, bool banned) {
    auto db = pool_.borrow();
    return in_transaction(*db, Kind::write, [&](SqlTransaction& tx) {
        return store_operations::set_ban(tx, ban, banned);
    });
}

std::optional<std::vector<LeaseFigures>> SqliteStore::release_leases(const std::string& lease_id,
                                                                     const std::string& worker_id) {
    const auto lease = lease_id.empty() ? std::optional<std::int64_t>(0) : lease_number(lease_id);
    const auto worker = worker_id.empty() ? std::optional<std::int64_t>(0) : worker_number(worker_id);
    if (!lease || !worker) return std::nullopt;
    auto db = pool_.borrow();
    return in_transaction(*db, Kind::write, [&](SqlTransaction& tx) {
        return store_operations::release_leases(tx, *lease, *worker);
    });
}

void SqliteStore::backup_to(const std::filesystem::path& file) {
    // The copy holds what the database holds (token hashes, addresses, every result), so it is
    // made readable by its owner alone before a byte goes in; SQLite fills an empty file.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST) throw std::invalid_argument("the backup file " + file.string() + " exists; name a new file");
        throw std::runtime_error("cannot create the backup file " + file.string() + ": " + std::strerror(errno));
    }
    ::close(fd);
    try {
        auto db = pool_.borrow();
        db->prepare("VACUUM INTO ?").bind(file.string()).run();
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
        throw;
    }
}

}  // namespace pelorin::server
