#pragma once
// The store a --database URL names, opened and migrated to the newest schema. Only `create`
// makes a database (or its schema); otherwise one that does not exist is refused.
#include <memory>

#include "server/store/database_url.hpp"
#include "server/store/store.hpp"

namespace pelorin::server {

std::unique_ptr<Store> open_store(const DatabaseUrl& url, bool create);

}  // namespace pelorin::server
