#pragma once
// Pieces the PostgreSQL engine's source files share: the database's clock and fields read from
// rows (what every engine shares is in store_rows.hpp).
#include <pqxx/pqxx>

#include <cstdint>
#include <string>

#include "server/store/postgres_statements.hpp"
#include "server/store/stored_values.hpp"

namespace pelorin::server::postgres_rows {

// now() of the transaction in milliseconds since 1970.
std::int64_t now_ms(pqxx::transaction_base& tx);

inline std::int64_t int64(const pqxx::field& f) { return f.is_null() ? 0 : f.as<std::int64_t>(); }
inline double real(const pqxx::field& f) { return f.is_null() ? 0.0 : f.as<double>(); }
inline bool boolean(const pqxx::field& f) { return !f.is_null() && f.as<bool>(); }
inline std::string text(const pqxx::field& f) { return f.is_null() ? std::string() : std::string(f.c_str(), f.size()); }

}  // namespace pelorin::server::postgres_rows
