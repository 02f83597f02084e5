/*
 * Implements the store on one SQLite file. The constructor checks and migrates the file on a
 * connection of its own, then records the file's device and inode; healthy later compares them and
 * makes a committed write. Challenges, registration, benchmarks, claims, heartbeats and the health
 * write go through writer_, each as a savepoint (Kind::part) inside the writer's open transaction.
 * The other operations borrow a pooled connection, most running a store_operations call in a write
 * or read transaction, a few reading through SqliteSql. An id that does not parse ends an
 * operation before any connection is touched.
 */
#include "server/store/sqlite_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "server/store/database_url.hpp"
#include "server/store/ids.hpp"
#include "server/store/sqlite_migrations.hpp"
#include "server/store/sqlite_transaction.hpp"
#include "server/store/store_operations.hpp"
#include "server/store/stored_values.hpp"

namespace pelorin::server {
namespace {

using Kind = SqliteTransaction::Kind;

// The file checked (it must exist unless it may be made) and migrated on the one connection
// that may create it, before the pool and the writer open theirs, which never do.
const std::filesystem::path& opened(const std::filesystem::path& path, int schema_version, bool create) {
    std::error_code ec;
    // The error_code form keeps a failing check from throwing; such a failure counts as the file
    // being absent.
    if (!create && !std::filesystem::exists(path, ec)) throw std::runtime_error(no_database_text(path.string()));
    SqliteDb db(path, create);
    migrate_sqlite(db, path.string(), schema_version, create);
    // Returning the path lets this run inside the member initializer list, before pool_ is built
    // from it.
    return path;
}

void touch_worker(SqliteDb& db, std::int64_t worker, std::int64_t now) {
    // Stamps the worker with the database time the caller already took, so the lease and the
    // worker share one clock reading.
    db.prepare("UPDATE workers SET last_seen_ms = ? WHERE id = ?").bind(now, worker).run();
}

}  // namespace

SqliteStore::SqliteStore(const std::filesystem::path& path, int schema_version, bool create)
    : pool_(opened(path, schema_version, create)), writer_(path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throw std::runtime_error("cannot read the database file " + path.string() + ": " + std::strerror(errno));
    // Device and inode identify the file; healthy compares them to notice another file put in its
    // place.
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
            // ?1 appears twice and binds one value; the single row with id 1 is inserted once and
            // updated on every later check.
            db.prepare("INSERT INTO health (id, checked_ms) VALUES (1, ?1) ON CONFLICT (id) DO UPDATE SET checked_ms = ?1")
                .bind(db.now_ms())
                .run();
            tx.commit();
        });
        return true;
    } catch (const std::exception& e) {
        // Any failure, a database still locked past the time-out included, becomes the reason.
        reason = e.what();
        return false;
    }
}

void SqliteStore::add_campaign(const CampaignDefinition& definition) {
    // The definition is checked before a connection is borrowed, so a bad one costs no
    // transaction.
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
    // A plain BEGIN transaction, so the operation's statements read one snapshot.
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
    // A worker id that does not parse drops the benchmark silently.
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
    return writer_.run([&](SqliteDb& db) {
        return in_transaction(db, Kind::part, [&](SqlTransaction& tx) {
            return store_operations::claim_unit(tx, request, *worker);
        });
    });
}

HeartbeatOutcome SqliteStore::heartbeat(const std::string& worker_id, const std::string& lease_id,
                                        std::uint64_t progress, std::int64_t lease_timeout_ms) {
    using Kind = HeartbeatOutcome::Kind;
    const auto worker = worker_number(worker_id);
    const auto lease = lease_number(lease_id);
    // Ids that do not parse read as unknown, the same as a lease with no row.
    if (!worker || !lease) return HeartbeatOutcome{Kind::unknown};
    return writer_.run([&](SqliteDb& db) -> HeartbeatOutcome {
        SqliteTransaction tx(db, SqliteTransaction::Kind::part);
        const std::int64_t now = db.now_ms();
        // Column 2 is true while this lease is the unit's current one (same id and epoch) and the
        // unit's lease has not expired at now. Column 6 is true for an overtaken lease whose unit
        // is still open or pending.
        SqliteStatement s = db.prepare(
            "SELECT l.worker_id, l.state, u.lease_id = l.id AND u.epoch = l.epoch AND u.lease_expires_ms > ?, "
            "u.range_begin, u.range_end, u.id, l.overtaken AND u.state IN ('open', 'pending') "
            "FROM leases l JOIN units u ON u.id = l.unit_id WHERE l.id = ?");
        // Returning before commit leaves the savepoint to the transaction's destructor, which
        // rolls it back; nothing has changed yet.
        if (!s.bind(now, *lease).step()) return HeartbeatOutcome{Kind::unknown};
        if (s.int64(0) != *worker) return HeartbeatOutcome{Kind::other_worker};
        if (s.text(1) == "completed") return HeartbeatOutcome{Kind::completed};
        // An overtaken lease lives on beside the unit's current one until the unit is settled.
        const bool overtaken = s.int64(6) != 0;
        // Example: an active lease that is no longer current (column 2 false) still counts while
        // it is overtaken and its unit unsettled; otherwise it is expired.
        if (s.text(1) != "active" || (s.int64(2) == 0 && !overtaken)) return HeartbeatOutcome{Kind::expired};
        // Progress may not pass the unit's size: a unit of size 1000 accepts progress 1000 but not
        // 1001.
        if (progress > unit_size(range_of(s.text(3), s.text(4)))) return HeartbeatOutcome{Kind::beyond_unit};
        // Example: now 1000 ms and a time-out of 30000 ms give an expiry of 31000.
        const std::int64_t expires = now + lease_timeout_ms;
        // Progress is a std::uint64_t, which may exceed std::int64_t, so it is stored as decimal
        // text.
        db.prepare("UPDATE leases SET progress = ?, heartbeat_ms = ?, expires_ms = ? WHERE id = ?")
            .bind(std::to_string(progress), now, expires, *lease)
            .run();
        // Only the current lease extends the unit's lease_expires_ms; an overtaken lease's
        // heartbeat leaves the current lease's expiry alone.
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
    // An empty id is passed on as 0; a non-empty one that does not parse returns nullopt before a
    // connection is borrowed.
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
    // The file was opened with O_EXCL and mode 0600, so EEXIST means it was there already and it
    // is left untouched.
    if (fd < 0) {
        if (errno == EEXIST) throw std::invalid_argument("the backup file " + file.string() + " exists; name a new file");
        throw std::runtime_error("cannot create the backup file " + file.string() + ": " + std::strerror(errno));
    }
    ::close(fd);
    try {
        auto db = pool_.borrow();
        // The path is bound as a value, so any file name needs no quoting in the SQL.
        db->prepare("VACUUM INTO ?").bind(file.string()).run();
    } catch (...) {
        std::error_code ignored;
        // The partial or empty file is removed with its own error ignored, so the original
        // exception is the one that propagates.
        std::filesystem::remove(file, ignored);
        throw;
    }
}

}  // namespace pelorin::server
