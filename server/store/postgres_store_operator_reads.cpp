// The PostgreSQL engine's side of the operator's reads (store_operator_reads.cpp): each from
// one REPEATABLE READ snapshot.
#include "server/store/postgres_store.hpp"
#include "server/store/postgres_transaction.hpp"
#include "server/store/store_operations.hpp"

namespace pelorin::server {

constexpr auto kRead = PostgresPool::Kind::read;

StatusFigures PostgresStore::status() { return in_transaction(pool_, kRead, store_operations::status); }

StatusFigures PostgresStore::campaign_status() { return in_transaction(pool_, kRead, store_operations::campaign_status); }

std::vector<WorkerFigures> PostgresStore::workers() { return in_transaction(pool_, kRead, store_operations::workers); }

void PostgresStore::export_validated(const std::function<void(const ExportRow&)>& row) {
    // Rows are gathered first and handed out after the transaction: a transaction that runs
    // again must not hand any out twice.
    const std::vector<ExportRow> rows = in_transaction(pool_, kRead, [](SqlReader& reader) {
        std::vector<ExportRow> out;
        store_operations::export_validated(reader, [&](const ExportRow& r) { out.push_back(r); });
        return out;
    });
    for (const ExportRow& r : rows) row(r);
}

StoreSnapshot PostgresStore::snapshot() { return in_transaction(pool_, kRead, store_operations::snapshot); }

}  // namespace pelorin::server
