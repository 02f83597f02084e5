// The PostgreSQL engine's side of recomputation in spans (store_recompute.cpp): the next unit
// taken with SKIP LOCKED, so instances never wait on each other; a span recorded under the
// unit's row lock; the backlog from one snapshot.
#include "server/store/postgres_store.hpp"
#include "server/store/postgres_transaction.hpp"
#include "server/store/store_operations.hpp"

namespace pelorin::server {

using Tx = pqxx::transaction_base;

std::optional<RecomputeJob> PostgresStore::claim_recomputation(std::int64_t hold_ms) {
    return pool_.run(PostgresPool::Kind::write, [&](Tx& tx) {
        PostgresSql sql(tx);
        return store_operations::claim_recomputation(sql, hold_ms);
    });
}

SpanOutcome PostgresStore::record_recomputation(const RecomputeJob& job, std::uint64_t starts, const Checksums& span,
                                                unsigned set_aside_after) {
    return pool_.run(PostgresPool::Kind::write, [&](Tx& tx) {
        PostgresSql sql(tx);
        return store_operations::record_recomputation(sql, job, starts, span, set_aside_after);
    });
}

RecomputeBacklog PostgresStore::recompute_backlog() {
    return pool_.run(PostgresPool::Kind::read, [](Tx& tx) {
        PostgresSql sql(tx);
        return store_operations::recompute_backlog(sql);
    });
}

}  // namespace pelorin::server
