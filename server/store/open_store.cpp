/*
 * Constructs the store for the URL's engine, passing -1 and the create flag to either; PostgreSQL
 * alone also gets the connection count.
 */
#include "server/store/open_store.hpp"

#include "server/store/postgres_store.hpp"
#include "server/store/sqlite_store.hpp"

namespace pelorin::server {

std::unique_ptr<Store> open_store(const DatabaseUrl& url, bool create, std::size_t connections) {
    switch (url.engine) {
        case DatabaseEngine::sqlite: return std::make_unique<SqliteStore>(url.sqlite_path, -1, create);
        case DatabaseEngine::postgresql:
            return std::make_unique<PostgresStore>(url.postgresql_url, -1, create, connections);
    }
    // Reached only for an engine value outside both cases.
    return nullptr;
}

}  // namespace pelorin::server
