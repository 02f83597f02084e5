/*
 * Adapts one SQLite connection to the engine-neutral SqlTransaction interface. Each query method
 * first passes through bound, which translates the text only when it holds braced pieces and binds
 * the values by position. It then either steps the statement, handing each row to the caller
 * through a SqliteRow view, or runs it and reports a count or id from the connection.
 * sqlite_dialect supplies the pieces the shared SQL texts need on SQLite.
 */
#include "server/store/sqlite_transaction.hpp"

#include "server/store/sql_texts.hpp"

namespace pelorin::server {
namespace {

// A view of the statement's current row, not a copy: it is only valid while the statement it
// refers to has not stepped further. boolean reads any nonzero integer as true.
class SqliteRow final : public SqlRow {
public:
    explicit SqliteRow(SqliteStatement& s) : s_(s) {}
    std::int64_t int64(int column) const override { return s_.int64(column); }
    double real(int column) const override { return s_.real(column); }
    bool boolean(int column) const override { return s_.int64(column) != 0; }
    std::string text(int column) const override { return s_.text(column); }
    bool is_null(int column) const override { return s_.is_null(column); }

private:
    SqliteStatement& s_;
};

}  // namespace

const SqlDialect& sqlite_dialect() {
    // now_ms turns a Julian day into Unix milliseconds: the epoch is Julian day 2440587.5, and a
    // day is 86400000 ms, so julianday 2440588.5 gives 86400000.
    static const SqlDialect dialect{
        .numbered_values = false,
        .row_locks = false,
        .greatest = "MAX",
        .now_ms = "CAST(ROUND((julianday('now') - 2440587.5) * 86400000.0) AS INTEGER)",
        .ordered_join = "CROSS JOIN",
        .advisory_lock = "",
    };
    return dialect;
}

SqliteStatement SqliteSql::bound(std::string_view sql, const SqlValues& values) {
    // SQLite takes the values' places as written: only a text with pieces in braces is translated.
    static SqlTexts texts(sqlite_dialect());
    SqliteStatement s = db_.prepare(sql.find('{') == std::string_view::npos ? sql : std::string_view(texts(sql).sql));
    // SQLite numbers parameters from 1, so the index is incremented before each bind and the first
    // value lands at 1.
    int index = 0;
    for (const SqlValue& v : values) {
        ++index;
        std::visit([&](const auto& value) { s.bind_at(index, value); }, v);
    }
    return s;
}

void SqliteSql::each(std::string_view sql, const SqlValues& values, const SqlRowHandler& row) {
    SqliteStatement s = bound(sql, values);
    const SqliteRow r(s);
    while (s.step()) row(r);
}

// Only the first row is read; any later rows are left unstepped and dropped with the statement.
bool SqliteSql::first(std::string_view sql, const SqlValues& values, const SqlRowHandler& row) {
    SqliteStatement s = bound(sql, values);
    if (!s.step()) return false;
    row(SqliteRow(s));
    return true;
}

// changes() counts the rows changed by the statement just run on this connection.
std::int64_t SqliteSql::exec(std::string_view sql, const SqlValues& values) {
    bound(sql, values).run();
    return db_.changes();
}

std::int64_t SqliteSql::insert_id(std::string_view sql, const SqlValues& values) {
    bound(sql, values).run();
    return db_.last_insert_id();
}

}  // namespace pelorin::server
