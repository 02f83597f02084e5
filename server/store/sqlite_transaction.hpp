#pragma once
// SqlTransaction on SQLite: statements of one connection inside the transaction (or savepoint)
// its caller opened, prepared once per connection.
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

}  // namespace pelorin::server
