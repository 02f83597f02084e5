// The SQLite engine's side of results (store_results.cpp): a complete's context from a read
// transaction, a result recorded in the writer's savepoint, a worker's results set aside.
#include "server/store/ids.hpp"
#include "server/store/sqlite_store.hpp"
#include "server/store/sqlite_transaction.hpp"
#include "server/store/store_operations.hpp"

namespace pelorin::server {

// Malformed ids give an empty context without borrowing a connection or touching the database.
CompletionContext SqliteStore::completion_context(const std::string& worker_id, const std::string& lease_id) {
    const auto worker = worker_number(worker_id);
    const auto lease = lease_number(lease_id);
    if (!worker || !lease) return CompletionContext{};
    auto db = pool_.borrow();
    // A read transaction, so the context may change before submit_result re-checks the lease's
    // standing inside its own write.
    SqliteTransaction tx(*db, SqliteTransaction::Kind::read);
    SqliteSql sql(*db);
    CompletionContext out = store_operations::completion_context(sql, *worker, *lease);
    tx.commit();
    return out;
}

// Workers' results go through the group writer. Kind::part is a savepoint inside the group's
// transaction, and committing it keeps the changes in the group. run returns only after the whole
// group commits, so this call can still throw "database commit failed" after the outcome was
// computed.
SubmissionOutcome SqliteStore::submit_result(const Submission& submission) {
    const auto worker = worker_number(submission.worker_id);
    const auto lease = lease_number(submission.lease_id);
    // Ids that do not parse yield a default outcome, and nothing reaches the writer.
    if (!worker || !lease) return SubmissionOutcome{};
    return writer_.run([&](SqliteDb& db) {
        SqliteTransaction tx(db, SqliteTransaction::Kind::part);
        SqliteSql sql(db);
        SubmissionOutcome out = store_operations::submit_result(sql, submission, *worker, *lease);
        tx.commit();
        return out;
    });
}

// An operator change, so it runs in its own write transaction on a pooled connection rather than
// through the writer. A worker id that does not parse returns nothing before any connection is
// borrowed.
std::optional<InvalidateOutcome> SqliteStore::invalidate_worker(const std::string& worker_id,
                                                                std::optional<std::int64_t> since_ms,
                                                                unsigned set_aside_after) {
    const auto worker = worker_number(worker_id);
    if (!worker) return std::nullopt;
    auto db = pool_.borrow();
    SqliteTransaction tx(*db);
    SqliteSql sql(*db);
    auto out = store_operations::invalidate_worker(sql, *worker, since_ms, set_aside_after);
    tx.commit();
    return out;
}

}  // namespace pelorin::server
