// The two engines' migrations must end at one schema: the same tables, columns and indexes,
// so that a statement, a plan that relies on an index, or a copy between engines finds on one
// what it finds on the other. Indexes the engines make for their own constraints are left out.
#include <gtest/gtest.h>

#include <pqxx/pqxx>

#include <set>
#include <string>

#include "scoped_env.hpp"
#include "server/store/postgres_store.hpp"
#include "server/store/sqlite_db.hpp"
#include "server/store/sqlite_store.hpp"
#include "tests/support/postgres_cluster.hpp"

namespace pelorin::server::test {
namespace {

using pelorin::test_support::shared_postgres;

struct Schema {
    std::set<std::string> columns;  // "table.column"
    std::set<std::string> indexes;  // "table.index"
};

// PostgreSQL keeps the schema's version in a table; SQLite in its header.
bool bookkeeping(const std::string& table) { return table == "schema_version"; }

// Indexes one engine has on purpose. SQLite finds the open units never leased at the head of
// units_open_expiry, where its index keeps NULLs first; PostgreSQL walks them by range.
const std::set<std::string> kOnlyOnPostgres = {"units.units_open_free"};

Schema sqlite_schema(const std::filesystem::path& file) {
    SqliteDb db(file, false);
    Schema s;
    auto tables = db.prepare("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'");
    std::set<std::string> names;
    while (tables.step()) names.insert(tables.text(0));
    for (const std::string& table : names) {
        auto columns = db.prepare("SELECT name FROM pragma_table_info(?)");
        columns.bind(table);
        while (columns.step()) s.columns.insert(table + "." + columns.text(0));
    }
    // A constraint's own index has no SQL text.
    auto indexes = db.prepare("SELECT tbl_name, name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL");
    while (indexes.step()) s.indexes.insert(indexes.text(0) + "." + indexes.text(1));
    return s;
}

Schema postgres_schema(const std::string& url) {
    pqxx::connection connection(url);
    pqxx::read_transaction tx(connection);
    Schema s;
    for (const auto& row : tx.exec("SELECT table_name, column_name FROM information_schema.columns "
                                   "WHERE table_schema = 'public'"))
        if (!bookkeeping(row[0].as<std::string>()))
            s.columns.insert(row[0].as<std::string>() + "." + row[1].as<std::string>());
    for (const auto& row : tx.exec("SELECT t.relname, i.relname FROM pg_index x "
                                   "JOIN pg_class i ON i.oid = x.indexrelid JOIN pg_class t ON t.oid = x.indrelid "
                                   "JOIN pg_namespace n ON n.oid = t.relnamespace "
                                   "WHERE n.nspname = 'public' "
                                   "AND NOT EXISTS (SELECT 1 FROM pg_constraint c WHERE c.conindid = x.indexrelid)"))
        if (!bookkeeping(row[0].as<std::string>()))
            s.indexes.insert(row[0].as<std::string>() + "." + row[1].as<std::string>());
    return s;
}

// The names in one set and not the other, one per line, for the failure message.
std::string only_in(const std::set<std::string>& a, const std::set<std::string>& b) {
    std::string out;
    for (const auto& name : a)
        if (!b.contains(name)) out += "  " + name + "\n";
    return out;
}

TEST(StoreSchemas, BothEnginesMigrateToTheSameTablesColumnsAndIndexes) {
    pelorin::test::TempDir dir;
    const auto file = dir.path() / "coordinator.db";
    const std::string database = shared_postgres().create_database("pelorin_schema");
    {
        // Opening a store migrates its database to the newest version.
        SqliteStore lite(file);
        PostgresStore pg(shared_postgres().url(database));
    }

    Schema lite = sqlite_schema(file);
    lite.indexes.insert(kOnlyOnPostgres.begin(), kOnlyOnPostgres.end());
    const Schema pg = postgres_schema(shared_postgres().url(database));
    shared_postgres().drop_database(database);
    ASSERT_FALSE(lite.columns.empty());
    EXPECT_EQ(lite.columns, pg.columns) << "columns only on SQLite:\n"
                                        << only_in(lite.columns, pg.columns) << "columns only on PostgreSQL:\n"
                                        << only_in(pg.columns, lite.columns);
    EXPECT_EQ(lite.indexes, pg.indexes) << "indexes only on SQLite:\n"
                                        << only_in(lite.indexes, pg.indexes) << "indexes only on PostgreSQL:\n"
                                        << only_in(pg.indexes, lite.indexes);
}

}  // namespace
}  // namespace pelorin::server::test
