// The SQLite engine's side of the operator's reads (store_operator_reads.cpp): each in one read
// transaction on a pooled connection.
#include "server/store/sqlite_store.hpp"
#include "server/store/sqlite_transaction.hpp"
#include "server/store/store_operations.hpp"

namespace pelorin::server {

constexpr auto kRead = SqliteTransaction::Kind::read;

StatusFigures SqliteStore::status() {
    return in_transaction(*pool_.borrow(), kRead, store_operations::status);
}

StatusFigures SqliteStore::campaign_status() {
    return in_transaction(*pool_.borrow(), kRead, store_operations::campaign_status);
}

std::vector<WorkerFigures> SqliteStore::workers() {
    return in_transaction(*pool_.borrow(), kRead, store_operations::workers);
}

void SqliteStore::export_validated(const std::function<void(const ExportRow&)>& row) {
    in_transaction(*pool_.borrow(), kRead, [&](SqlReader& reader) {
        store_operations::export_validated(reader, row);
    });
}

StoreSnapshot SqliteStore::snapshot() {
    return in_transaction(*pool_.borrow(), kRead, store_operations::snapshot);
}

}  // namespace pelorin::server
