// The SQLite engine's side of recomputation in spans (store_recompute.cpp): each call one
// transaction on a pooled connection.
#include "server/store/sqlite_store.hpp"
#include "server/store/sqlite_transaction.hpp"
#include "server/store/store_operations.hpp"

namespace pelorin::server {

// Holding a unit writes its hold, so this is a write transaction on a pooled connection outside
// the group writer, committing on its own. If the operation throws, the transaction is left
// uncommitted and rolled back.
std::optional<RecomputeJob> SqliteStore::claim_recomputation(std::int64_t hold_ms) {
    auto db = pool_.borrow();
    SqliteTransaction tx(*db);
    SqliteSql sql(*db);
    auto out = store_operations::claim_recomputation(sql, hold_ms);
    tx.commit();
    return out;
}

SpanOutcome SqliteStore::record_recomputation(const RecomputeJob& job, std::uint64_t starts, const Checksums& span,
                                              unsigned set_aside_after) {
    auto db = pool_.borrow();
    SqliteTransaction tx(*db);
    SqliteSql sql(*db);
    const SpanOutcome out = store_operations::record_recomputation(sql, job, starts, span, set_aside_after);
    tx.commit();
    return out;
}

// Only reads, so a read transaction is used; the commit just ends it.
RecomputeBacklog SqliteStore::recompute_backlog() {
    auto db = pool_.borrow();
    SqliteTransaction tx(*db, SqliteTransaction::Kind::read);
    SqliteSql sql(*db);
    const RecomputeBacklog out = store_operations::recompute_backlog(sql);
    tx.commit();
    return out;
}

}  // namespace pelorin::server
