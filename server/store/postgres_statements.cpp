/*
 * Defines a text's prepared statement on the transaction's connection under its kept name.
 */
#include "server/store/postgres_statements.hpp"

namespace pelorin::server::postgres_rows {

void prepare(pqxx::transaction_base& tx, const SqlText& text) { tx.conn().prepare(text.name, text.sql); }

}  // namespace pelorin::server::postgres_rows
