// The PostgreSQL engine's side of the operator's reads (store_operator_reads.cpp): each from
// one REPEATABLE READ snapshot.
#include "server/store/postgres_store.hpp"
#include "server/store/postgres_transaction.hpp"
#include "server/store/store_operations.hpp"

namespace pelorin::server {
namespace {

template <typename Read>
auto read_once(PostgresPool& pool, Read&& read) {
    return pool.run(PostgresPool::Kind::read, [&](pqxx::transaction_base& tx) {
        PostgresSql sql(tx);
        return read(sql);
    });
}

}  // namespace

StatusFigures PostgresStore::status() { return read_once(pool_, store_operations::status); }

StatusFigures PostgresStore::campaign_status() { return read_once(pool_, store_operations::campaign_status); }

std::vector<WorkerFigures> PostgresStore::workers() { return read_once(pool_, store_operations::workers); }

void PostgresStore::export_validated(const std::function<void(const ExportRow&)>& row) {
    // Rows are gathered first and handed out after the transaction: a transaction that runs
    // again must not hand any out twice.
    const std::vector<ExportRow> rows = read_once(pool_, [](SqlReader& reader) {
        std::vector<ExportRow> out;
        store_operations::export_validated(reader, [&](const ExportRow& r) { out.push_back(r); });
        return out;
    });
    for (const ExportRow& r : rows) row(r);
}

StoreSnapshot PostgresStore::snapshot() { return read_once(pool_, store_operations::snapshot); }

}  // namespace pelorin::server
