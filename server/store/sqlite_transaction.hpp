#pragma once
// SqlTransaction on SQLite: statements of one connection inside the transaction (or savepoint)
// its caller opened, prepared once per connection.
#include <type_traits>

#include "server/store/sql_transaction.hpp"
#include "server/store/sqlite_db.hpp"

namespace pelorin::server {

// SQLite's pieces: values as written, no row locks (one writer), MAX as a scalar.
const SqlDialect& sqlite_dialect();

class SqliteSql final : public SqlTransaction {
public:
    explicit SqliteSql(SqliteDb& db) : db_(db) {}
    const SqlDialect& dialect() const override { return sqlite_dialect(); }
    std::int64_t now_ms() override { return db_.now_ms(); }
    void each(std::string_view sql, const SqlValues& values, const SqlRowHandler& row) override;
    bool first(std::string_view sql, const SqlValues& values, const SqlRowHandler& row) override;
    std::int64_t exec(std::string_view sql, const SqlValues& values) override;
    std::int64_t insert_id(std::string_view sql, const SqlValues& values) override;

private:
    SqliteStatement bound(std::string_view sql, const SqlValues& values);
    SqliteDb& db_;
};

// Runs fn(sql) in a transaction of `kind` on `db` and commits it; returns what fn returns. A
// throw rolls the transaction back.
template <typename Fn>
auto in_transaction(SqliteDb& db, SqliteTransaction::Kind kind, Fn&& fn) {
    SqliteTransaction tx(db, kind);
    SqliteSql sql(db);
    if constexpr (std::is_void_v<decltype(fn(sql))>) {
        fn(sql);
        tx.commit();
    } else {
        auto out = fn(sql);
        tx.commit();
        return out;
    }
}

}  // namespace pelorin::server
