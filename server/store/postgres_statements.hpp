#pragma once
// Statements run prepared: PostgreSQL parses and plans a text once per connection instead of
// on every call. The name a text is prepared under comes from the text itself (sql_text_name;
// SqlTexts keeps it with each translation), so whichever
// connection runs it finds it by that name; libpqxx sends the definition on the connection's
// first use of it and forgets it with the connection.
#include <pqxx/pqxx>

#include <string>
#include <utility>

namespace pelorin::server::postgres_rows {

// Defines `name` for `sql` on the transaction's connection if new; the same pair again does
// nothing, another text under a known name is refused.
void prepare(pqxx::transaction_base& tx, const std::string& name, const std::string& sql);

// The name `sql` is prepared under on the transaction's connection (defined there if new).
std::string prepared(pqxx::transaction_base& tx, const std::string& sql);

template <typename... Args>
pqxx::result exec(pqxx::transaction_base& tx, const std::string& sql, Args&&... args) {
    return tx.exec_prepared(prepared(tx, sql), std::forward<Args>(args)...);
}

// A statement that yields exactly one row (pqxx::unexpected_rows otherwise).
template <typename... Args>
pqxx::row exec1(pqxx::transaction_base& tx, const std::string& sql, Args&&... args) {
    return tx.exec_prepared1(prepared(tx, sql), std::forward<Args>(args)...);
}

}  // namespace pelorin::server::postgres_rows
