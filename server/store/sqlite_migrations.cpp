#include "server/store/sqlite_migrations.hpp"

#include <stdexcept>

#include "server/store/database_url.hpp"
#include "server/store/migrations.hpp"
#include "server/store/sqlite_db.hpp"

namespace pelorin::server {

const SchemaDialect& sqlite_schema_dialect() {
    static const SchemaDialect dialect{
        .engine = DatabaseEngine::sqlite,
        .id_key = "INTEGER PRIMARY KEY",  // the rowid itself: numbered as rows come
        .bigint = "INTEGER",
        .double_type = "REAL",
        .boolean = "INTEGER",
        .true_value = "1",
        .false_value = "0",
        .bound = "TEXT",  // BINARY, SQLite's own collation, compares bytes
    };
    return dialect;
}

const std::vector<std::string>& sqlite_migrations() {
    static const std::vector<std::string> migrations = render_migrations(sqlite_schema_dialect());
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
    // A negative or too-large target means the newest; a target at or below the current version
    // runs nothing.
    if (target < 0 || target > newest) target = newest;
    // BEGIN IMMEDIATE comes before the version is read, so two openers cannot both see an old
    // version and migrate.
    SqliteTransaction tx(db);
    const int version = sqlite_schema_version(db);
    if (version > newest)
        throw std::runtime_error("the database " + path_text + " has schema version " + std::to_string(version) +
                                 "; this program knows versions up to " + std::to_string(newest) +
                                 ": use a newer pelorin-coordinator");
    if (version == 0 && !create) throw std::runtime_error(no_database_text(path_text));
    // Element v is migration v + 1: at version 2 with target 5, elements 2, 3 and 4 run, and
    // user_version becomes 5 at commit.
    for (int v = version; v < target; ++v) db.exec(migrations[static_cast<std::size_t>(v)]);
    if (version < target) db.exec("PRAGMA user_version = " + std::to_string(target));
    tx.commit();
}

}  // namespace pelorin::server
