#include "server/store/postgres_statements.hpp"

#include "server/store/sql_texts.hpp"

namespace pelorin::server::postgres_rows {

void prepare(pqxx::transaction_base& tx, const std::string& name, const std::string& sql) {
    tx.conn().prepare(name, sql);
}

std::string prepared(pqxx::transaction_base& tx, const std::string& sql) {
    std::string name = sql_text_name(sql);
    prepare(tx, name, sql);
    return name;
}

}  // namespace pelorin::server::postgres_rows
