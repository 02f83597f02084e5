// The SQLite engine's side of the operator's reads (store_operator_reads.cpp): each in one read
// transaction on a pooled connection.
#include "server/store/sqlite_store.hpp"
#include "server/store/sqlite_transaction.hpp"
#include "server/store/store_operations.hpp"

namespace pelorin::server {
namespace {

template <typename Read>
auto read_once(SqlitePool& pool, Read&& read) {
    auto db = pool.borrow();
    SqliteTransaction tx(*db, SqliteTransaction::Kind::read);
    SqliteSql sql(*db);
    auto out = read(sql);
    tx.commit();
    return out;
}

}  // namespace

StatusFigures SqliteStore::status() { return read_once(pool_, store_operations::status); }

StatusFigures SqliteStore::campaign_status() { return read_once(pool_, store_operations::campaign_status); }

std::vector<WorkerFigures> SqliteStore::workers() { return read_once(pool_, store_operations::workers); }

void SqliteStore::export_validated(const std::function<void(const ExportRow&)>& row) {
    read_once(pool_, [&](SqlReader& reader) {
        store_operations::export_validated(reader, row);
        return true;
    });
}

StoreSnapshot SqliteStore::snapshot() { return read_once(pool_, store_operations::snapshot); }

}  // namespace pelorin::server
