// The one list of migrations, rendered for each engine, must end at one schema: the same tables,
// columns (of the same kind, nullability and default) and indexes, so that a statement, a plan
// that relies on an index, or a copy between engines finds on one what it finds on the other.
// Indexes the engines make for their own constraints are left out.
#include <gtest/gtest.h>

#include <pqxx/pqxx>

#include <set>
#include <stdexcept>
#include <string>

#include "scoped_env.hpp"
#include "server/store/migrations.hpp"
#include "server/store/postgres_migrations.hpp"
#include "server/store/postgres_store.hpp"
#include "server/store/sqlite_db.hpp"
#include "server/store/sqlite_migrations.hpp"
#include "server/store/sqlite_store.hpp"
#include "tests/support/postgres_cluster.hpp"

namespace pelorin::server::test {
namespace {

using pelorin::test_support::shared_postgres;

struct Schema {
    std::set<std::string> columns;  // "table.column TYPE [NOT NULL] [DEFAULT value]", in SQLite's spelling
    std::set<std::string> indexes;  // "table.index"
};

// PostgreSQL keeps the schema's version in a table; SQLite in its header.
bool bookkeeping(const std::string& table) { return table == "schema_version"; }

// Indexes one engine has on purpose. SQLite finds the open units never leased at the head of
// units_open_expiry, where its index keeps NULLs first; PostgreSQL walks them by range.
const std::set<std::string> kOnlyOnPostgres = {"units.units_open_free"};

// A column as both engines' catalogs can say it. A key's column counts as NOT NULL: PostgreSQL
// says so; SQLite's table_info does not, though nothing writes NULL there.
std::string column_text(const std::string& name, const std::string& type, bool not_null, const std::string& fallback) {
    return name + " " + type + (not_null ? " NOT NULL" : "") + (fallback.empty() ? "" : " DEFAULT " + fallback);
}

// PostgreSQL's type as SQLite's column has it: integers and truth values are SQLite's INTEGER.
std::string sqlite_type(const std::string& type) {
    if (type == "bigint" || type == "integer" || type == "boolean") return "INTEGER";
    if (type == "double precision") return "REAL";
    if (type == "text") return "TEXT";
    return type;
}

// PostgreSQL's default as SQLite's table_info has it: truth values as 1 and 0, texts untyped.
std::string sqlite_default(std::string value) {
    if (value == "true") return "1";
    if (value == "false") return "0";
    if (value.ends_with("::text")) value.resize(value.size() - 6);
    return value;
}

Schema sqlite_schema(const std::filesystem::path& file) {
    SqliteDb db(file, false);
    Schema s;
    auto tables = db.prepare("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'");
    std::set<std::string> names;
    while (tables.step()) names.insert(tables.text(0));
    for (const std::string& table : names) {
        auto columns = db.prepare("SELECT name, type, \"notnull\" OR pk > 0, dflt_value FROM pragma_table_info(?)");
        columns.bind(table);
        while (columns.step())
            s.columns.insert(column_text(table + "." + columns.text(0), columns.text(1), columns.int64(2) != 0,
                                         columns.text(3)));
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
    for (const auto& row : tx.exec("SELECT table_name, column_name, data_type, is_nullable = 'NO', "
                                   "COALESCE(column_default, '') FROM information_schema.columns "
                                   "WHERE table_schema = 'public'"))
        if (!bookkeeping(row[0].as<std::string>()))
            s.columns.insert(column_text(row[0].as<std::string>() + "." + row[1].as<std::string>(),
                                         sqlite_type(row[2].as<std::string>()), row[3].as<bool>(),
                                         sqlite_default(row[4].as<std::string>())));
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

// Each engine gets its own spelling of a piece, the text around the pieces as written (quotes and
// apostrophes included), and a piece nobody knows is refused rather than sent.
TEST(StoreSchemas, PiecesRenderInEachEnginesSpelling) {
    struct Case {
        const char* sql;
        const char* sqlite;
        const char* postgres;
    };
    const Case cases[] = {
        {"id {ID_KEY},", "id INTEGER PRIMARY KEY,", "id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"},
        {"a {BOUND} NOT NULL, -- the unit's begin", "a TEXT NOT NULL, -- the unit's begin",
         "a TEXT COLLATE \"C\" NOT NULL, -- the unit's begin"},
        {"f {BOOLEAN} NOT NULL DEFAULT {FALSE}; SET f = {TRUE} WHERE s = 'x'",
         "f INTEGER NOT NULL DEFAULT 0; SET f = 1 WHERE s = 'x'",
         "f BOOLEAN NOT NULL DEFAULT false; SET f = true WHERE s = 'x'"},
        {"n {BIGINT}, r {DOUBLE}, d INTEGER", "n INTEGER, r REAL, d INTEGER", "n BIGINT, r DOUBLE PRECISION, d INTEGER"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(render_schema_sql(c.sql, sqlite_schema_dialect()), c.sqlite);
        EXPECT_EQ(render_schema_sql(c.sql, postgres_schema_dialect()), c.postgres);
    }
    for (const char* sql : {"a {INT}", "a {BIGINT", "{}"}) {
        SCOPED_TRACE(sql);
        EXPECT_THROW(render_schema_sql(sql, sqlite_schema_dialect()), std::logic_error);
        EXPECT_THROW(render_schema_sql(sql, postgres_schema_dialect()), std::logic_error);
    }
}

}  // namespace
}  // namespace pelorin::server::test
