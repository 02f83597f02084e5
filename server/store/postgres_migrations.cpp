/*
 * Runs the shared migrations on PostgreSQL: the dialect renders them once into texts, and
 * migrate_postgres, inside one write transaction from the pool, takes a lock, reads the version,
 * applies each missing migration in order and records the new version. Since all of it commits
 * together, a failing migration leaves the version as it was.
 */
#include "server/store/postgres_migrations.hpp"

#include <pqxx/pqxx>

#include <stdexcept>

#include "server/store/database_url.hpp"
#include "server/store/migrations.hpp"
#include "server/store/postgres_pool.hpp"

namespace pelorin::server {
namespace {

// The advisory lock that makes concurrent migrations take turns (any fixed number; the
// frontier has its own).
constexpr std::int64_t kMigrationLock = 0x70656c6f72696e01;  // "pelorin" 1

}  // namespace

const SchemaDialect& postgres_schema_dialect() {
    static const SchemaDialect dialect{
        .engine = DatabaseEngine::postgresql,
        .id_key = "BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY",
        .bigint = "BIGINT",
        .double_type = "DOUBLE PRECISION",
        .boolean = "BOOLEAN",
        .true_value = "true",
        .false_value = "false",
        .bound = "TEXT COLLATE \"C\"",
    };
    return dialect;
}

const std::vector<std::string>& postgres_migrations() {
    // Rendered on first use and kept for the program's life.
    static const std::vector<std::string> migrations = render_migrations(postgres_schema_dialect());
    return migrations;
}

int postgres_schema_version(pqxx::transaction_base& tx) {
    // to_regclass yields NULL when no table has that name, so a missing table reads as version 0
    // instead of raising an error.
    if (tx.exec("SELECT to_regclass('schema_version') IS NULL")[0][0].as<bool>()) return 0;
    const pqxx::result r = tx.exec("SELECT version FROM schema_version");
    return r.empty() ? 0 : r[0][0].as<int>();
}

void migrate_postgres(PostgresPool& pool, int target, bool create) {
    const auto& migrations = postgres_migrations();
    const int newest = static_cast<int>(migrations.size());
    // Any target outside 0 to newest, such as the default -1, means the newest.
    if (target < 0 || target > newest) target = newest;
    pool.run(PostgresPool::Kind::write, [&](pqxx::transaction_base& tx) {
        // The lock is held to the transaction's end, so a second instance waits here and then
        // reads the version the first committed.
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
        // migrations[v] brings version v to v + 1: going from version 2 to target 4 runs elements
        // 2 and 3.
        for (int v = version; v < target; ++v) {
            // A migration with nothing for this engine sends nothing.
            const std::string& text = migrations[static_cast<std::size_t>(v)];
            if (!text.empty()) tx.exec(text);
        }
        if (version < target) tx.exec_params("UPDATE schema_version SET version = $1", target);
    });
}

}  // namespace pelorin::server
