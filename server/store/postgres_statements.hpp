#pragma once
// Statements run prepared: PostgreSQL parses and plans a text once per connection instead of
// on every call. The name a text is prepared under comes from the text itself and is kept with
// it (SqlText), so whichever connection runs it finds it by that name; libpqxx sends the
// definition on the connection's first use of it and forgets it with the connection.
#include <pqxx/pqxx>

#include <utility>

#include "server/store/sql_texts.hpp"

namespace pelorin::server::postgres_rows {

// Defines the text's name on the transaction's connection if new; the same text again does
// nothing, another text under a known name is refused.
void prepare(pqxx::transaction_base& tx, const SqlText& text);

template <typename... Args>
pqxx::result exec(pqxx::transaction_base& tx, const SqlText& text, Args&&... args) {
    prepare(tx, text);
    return tx.exec_prepared(text.name, std::forward<Args>(args)...);
}

// A statement that yields exactly one row (pqxx::unexpected_rows otherwise).
template <typename... Args>
pqxx::row exec1(pqxx::transaction_base& tx, const SqlText& text, Args&&... args) {
    prepare(tx, text);
    return tx.exec_prepared1(text.name, std::forward<Args>(args)...);
}

}  // namespace pelorin::server::postgres_rows
