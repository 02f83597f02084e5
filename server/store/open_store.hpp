#pragma once
// The store a --database URL names, opened and migrated to the newest schema. Only `create`
// makes a database (or its schema); otherwise one that does not exist is refused.
#include <cstddef>
#include <memory>

#include "server/store/database_url.hpp"
#include "server/store/store.hpp"
#include "server/store/store_limits.hpp"

namespace pelorin::server {

// `connections`: how many the store may hold open at once on PostgreSQL (SQLite keeps a pool
// of its own: its connections open in microseconds).
std::unique_ptr<Store> open_store(const DatabaseUrl& url, bool create, std::size_t connections = kPostgresPoolSize);

}  // namespace pelorin::server
