// The PostgreSQL engine's side of results (store_results.cpp): a complete's context from one
// snapshot, a result recorded and a worker's results set aside in short write transactions.
#include "server/store/ids.hpp"
#include "server/store/postgres_store.hpp"
#include "server/store/postgres_transaction.hpp"
#include "server/store/store_operations.hpp"

namespace pelorin::server {

using Tx = pqxx::transaction_base;

// Both ids must give numbers, or a default CompletionContext answers without a query. The context
// is read from one REPEATABLE READ snapshot.
CompletionContext PostgresStore::completion_context(const std::string& worker_id, const std::string& lease_id) {
    const auto worker = worker_number(worker_id);
    const auto lease = lease_number(lease_id);
    if (!worker || !lease) return CompletionContext{};
    return pool_.run(PostgresPool::Kind::read, [&](Tx& tx) {
        PostgresSql sql(tx);
        return store_operations::completion_context(sql, *worker, *lease);
    });
}

// The same rule holds for ids. The recording runs in a write transaction that the pool may run
// again after a deadlock or a serialization failure. Each run starts over after a rollback, so the
// work of an earlier run is not kept.
SubmissionOutcome PostgresStore::submit_result(const Submission& submission) {
    const auto worker = worker_number(submission.worker_id);
    const auto lease = lease_number(submission.lease_id);
    if (!worker || !lease) return SubmissionOutcome{};
    return pool_.run(PostgresPool::Kind::write, [&](Tx& tx) {
        PostgresSql sql(tx);
        return store_operations::submit_result(sql, submission, *worker, *lease);
    });
}

// If the worker id gives no number, the answer is nullopt, which is told apart from the outcome
// for a real worker. since_ms is passed on unchanged, and that includes empty.
std::optional<InvalidateOutcome> PostgresStore::invalidate_worker(const std::string& worker_id,
                                                                  std::optional<std::int64_t> since_ms,
                                                                  unsigned set_aside_after) {
    const auto worker = worker_number(worker_id);
    if (!worker) return std::nullopt;
    return pool_.run(PostgresPool::Kind::write, [&](Tx& tx) {
        PostgresSql sql(tx);
        return store_operations::invalidate_worker(sql, *worker, since_ms, set_aside_after);
    });
}

}  // namespace pelorin::server
