#pragma once
// The schema of both engines as one list of numbered migrations: migration n brings a database
// from version n - 1 to n on either engine, so the two cannot drift apart. Each engine's runner
// (sqlite_migrations.hpp, postgres_migrations.hpp) keeps the version and runs the texts rendered
// for it.
//
// A step is written once for both engines, with the pieces they spell differently in braces,
// filled in from the engine's SchemaDialect:
//   {ID_KEY}    a table's own key, numbered by the database as rows come;
//   {BIGINT}    a 64-bit integer (SQLite's INTEGER is one already);
//   {DOUBLE}    a double-precision floating-point number;
//   {BOOLEAN}   a truth value's column, and {TRUE}, {FALSE} its values;
//   {BOUND}     a text compared byte by byte, so that the 39-digit bounds sort as numbers (SQLite
//               compares bytes unless told otherwise).
// Every brace in a shared step is a piece; there is no brace in the schema's texts otherwise.
// A step that cannot be written once (a function in the database's own language, a rehash
// through the engine's functions, an index one engine's planner alone needs) names its engine
// and is run as written.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/store/database_url.hpp"

namespace pelorin::server {

// How an engine spells the schema's pieces.
struct SchemaDialect {
    DatabaseEngine engine = DatabaseEngine::sqlite;
    std::string_view id_key;
    std::string_view bigint;
    std::string_view double_type;
    std::string_view boolean;
    std::string_view true_value;
    std::string_view false_value;
    std::string_view bound;
};

struct MigrationStep {
    std::optional<DatabaseEngine> only;  // none: both engines, pieces rendered; else as written
    std::string_view sql;
};

// A migration: its steps in order. No step at all changes nothing.
struct Migration {
    std::vector<MigrationStep> steps;
};

// The migrations in order: element i is migration i + 1.
const std::vector<Migration>& schema_migrations();

// `sql` with its brace pieces filled in. An unknown piece, or one left open, is a fault of the
// program (std::logic_error).
std::string render_schema_sql(std::string_view sql, const SchemaDialect& dialect);

// The migrations as one engine runs them: element i is migration i + 1's text, its steps in
// order (empty when it has none for the engine).
std::vector<std::string> render_migrations(const SchemaDialect& dialect);

}  // namespace pelorin::server
