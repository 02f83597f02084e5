#pragma once
// SqlTransaction on PostgreSQL: statements of the transaction the pool hands out, their values'
// places numbered ($1, $2, ...), each text prepared once per connection (postgres_statements.hpp).
#include <pqxx/pqxx>

#include "server/store/postgres_pool.hpp"
#include "server/store/sql_transaction.hpp"

namespace pelorin::server {

// PostgreSQL's pieces: numbered values, row locks, GREATEST.
const SqlDialect& postgres_dialect();

class PostgresSql final : public SqlTransaction {
public:
    // prepared: each text parsed and planned once per connection, for the store's fixed texts.
    // one_off: texts made for one call (the page's reads name the rows they list), sent with
    // their values and forgotten, so a connection does not keep a statement for each.
    enum class Texts { prepared, one_off };
    explicit PostgresSql(pqxx::transaction_base& tx, Texts texts = Texts::prepared) : tx_(tx), texts_(texts) {}
    const SqlDialect& dialect() const override { return postgres_dialect(); }
    std::int64_t now_ms() override;
    void each(std::string_view sql, const SqlValues& values, const SqlRowHandler& row) override;
    bool first(std::string_view sql, const SqlValues& values, const SqlRowHandler& row) override;
    std::int64_t exec(std::string_view sql, const SqlValues& values) override;
    std::int64_t insert_id(std::string_view sql, const SqlValues& values) override;

private:
    pqxx::result run(std::string_view sql, const SqlValues& values, bool returning_id = false);
    pqxx::transaction_base& tx_;
    const Texts texts_;
};

// Runs fn(sql) in a transaction of `kind` from the pool, committed (and run again where the pool
// says so); returns what fn returns.
template <typename Fn>
auto in_transaction(PostgresPool& pool, PostgresPool::Kind kind, Fn&& fn) {
    return pool.run(kind, [&](pqxx::transaction_base& tx) {
        PostgresSql sql(tx);
        return fn(sql);
    });
}

}  // namespace pelorin::server
