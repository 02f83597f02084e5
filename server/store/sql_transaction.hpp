#pragma once
// One engine's transaction as the store's shared operations see it: statements written once for
// both engines, run with values, rows read back column by column.
//
// A statement's values stand at "?", in order; a statement that names a value more than once
// numbers every place instead ("?1", "?2", ...), never both in one statement. A few SQL pieces
// differ between the engines and are written in braces, for the engine's translation (done once
// per text, see sql_texts.hpp) to fill in from its SqlDialect:
//   {GREATEST}             the larger of two values as a scalar: GREATEST (NULLs ignored) on
//                          PostgreSQL, MAX (NULL when either is) on SQLite;
//   {NOW_MS}               the database's clock in milliseconds since 1970, as an integer;
//   {CROSS JOIN}           a join whose tables are walked in the order written: SQLite's planner
//                          keeps a CROSS JOIN's order; PostgreSQL's plans a plain JOIN freely;
//   {FOR UPDATE ...}       a row lock clause, e.g. {FOR UPDATE OF u SKIP LOCKED}: kept where
//                          rows are locked, dropped on SQLite, whose one writer runs the writes
//                          one at a time.
// Truth values are TRUE/FALSE (SQLite reads them as 1 and 0) and are read with SqlRow::boolean.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pelorin::server {

// A value a statement runs with. Text is a view: what it shows must outlive the call.
using SqlValue = std::variant<std::nullptr_t, std::int64_t, std::string_view, bool, double>;
using SqlValues = std::vector<SqlValue>;

// What the engines write differently.
struct SqlDialect {
    // Values are numbered $1, $2, ... in the text sent; otherwise "?" goes as written.
    bool numbered_values = false;
    // Rows are locked: {FOR UPDATE ...} kept, and the statements that only lock rows run (where
    // instances and connections write at once; SQLite's one writer runs the writes in turn).
    bool row_locks = false;
    // The larger of two values as a scalar function.
    std::string_view greatest;
    // The database's clock in milliseconds since 1970, as an integer expression.
    std::string_view now_ms;
    // A join kept in the order written.
    std::string_view ordered_join;
    // A statement that takes a lock on the number "?" until the transaction ends, so that
    // transactions take turns at a task; empty where writes run one at a time anyway.
    std::string_view advisory_lock;
};

// A row of a result, column by column from 0.
class SqlRow {
public:
    virtual ~SqlRow() = default;
    virtual std::int64_t int64(int column) const = 0;  // 0 for NULL
    virtual double real(int column) const = 0;         // 0 for NULL
    virtual bool boolean(int column) const = 0;        // false for NULL
    virtual std::string text(int column) const = 0;    // empty for NULL
    virtual bool is_null(int column) const = 0;
};

using SqlRowHandler = std::function<void(const SqlRow&)>;

// One engine's transaction, as reads need it.
class SqlReader {
public:
    using Value = SqlValue;
    virtual ~SqlReader() = default;
    virtual const SqlDialect& dialect() const = 0;
    // The database's clock in milliseconds since 1970.
    virtual std::int64_t now_ms() = 0;
    // Runs `sql` with `values` and hands each row to `row`.
    virtual void each(std::string_view sql, const SqlValues& values, const SqlRowHandler& row) = 0;
    // Runs `sql` and hands its first row to `row`; false when there is none.
    virtual bool first(std::string_view sql, const SqlValues& values, const SqlRowHandler& row) = 0;
};

// One engine's transaction, as changes need it too.
class SqlTransaction : public SqlReader {
public:
    // Runs a statement for what it does (a change, a lock; rows it returns are dropped) and
    // returns the rows it changed.
    virtual std::int64_t exec(std::string_view sql, const SqlValues& values) = 0;
    // Runs an INSERT of one row and returns the new row's id.
    virtual std::int64_t insert_id(std::string_view sql, const SqlValues& values) = 0;
};

}  // namespace pelorin::server
