#pragma once
// A whole campaign database copied into another, on either engine (SQLite to PostgreSQL, back,
// or to another file), and checked afterwards.
#include <cstdint>
#include <ostream>

#include "server/store/database_url.hpp"

namespace pelorin::server {

struct CopyReport {
    std::int64_t tables = 0;
    std::int64_t rows = 0;
};

// Copies every table of `from` (its schema first brought to the newest version) into `to`,
// which is made (at the newest version) when it does not exist and must hold nothing yet:
// rows with their ids, from one consistent read of `from` (a server may keep running on it;
// what it writes after that read is not copied) into one transaction on `to` (a copy that
// fails leaves no row in `to`). Then checks that both hold as many rows per table (the
// operator's command compares what the commands show as well). A line per table goes to
// `out`. Throws std::invalid_argument for one database named twice or a destination that
// holds data, std::runtime_error for a database fault or a check that fails (named).
CopyReport copy_database(const DatabaseUrl& from, const DatabaseUrl& to, std::ostream& out);

// The URL as messages show it: the SQLite path, or the PostgreSQL URL without its password.
std::string shown_database(const DatabaseUrl& url);

}  // namespace pelorin::server
