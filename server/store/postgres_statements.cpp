#include "server/store/postgres_statements.hpp"

#include <cstdint>
#include <cstdio>

namespace pelorin::server::postgres_rows {

std::string prepared(pqxx::transaction_base& tx, const std::string& sql) {
    // FNV-1a over the text: the store's texts are fixed, so a name stands for one text. Two
    // texts under one name would make libpqxx refuse the second ("inconsistent
    // redefinition"), never run the wrong one.
    std::uint64_t hash = 0xcbf29ce484222325;
    for (const unsigned char c : sql) {
        hash ^= c;
        hash *= 0x100000001b3;
    }
    char name[24];
    std::snprintf(name, sizeof name, "p%016llx", static_cast<unsigned long long>(hash));
    // Defining a name again with the same text does nothing.
    tx.conn().prepare(name, sql);
    return name;
}

}  // namespace pelorin::server::postgres_rows
