#pragma once
// The store's operations written once for every engine: each runs inside the transaction its
// engine opened (SQLite's writer or pool, PostgreSQL's pool) and handed over, so the engines'
// Store methods only open it, call here and commit. Workers and leases are given by number (their
// public names are read in the engines' methods); the rest is as store.hpp says.
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "server/store/sql_transaction.hpp"
#include "server/store/store_types.hpp"

namespace pelorin::server::store_operations {

// Results (store_results.cpp).
CompletionContext completion_context(SqlReader& tx, std::int64_t worker, std::int64_t lease);
SubmissionOutcome submit_result(SqlTransaction& tx, const Submission& submission, std::int64_t worker,
                                std::int64_t lease);
// Nothing for an unknown worker.
std::optional<InvalidateOutcome> invalidate_worker(SqlTransaction& tx, std::int64_t worker,
                                                   std::optional<std::int64_t> since_ms, unsigned set_aside_after);

// Recomputation in spans (store_recompute.cpp).
std::optional<RecomputeJob> claim_recomputation(SqlTransaction& tx, std::int64_t hold_ms);
SpanOutcome record_recomputation(SqlTransaction& tx, const RecomputeJob& job, std::uint64_t starts,
                                 const Checksums& span, unsigned set_aside_after);
RecomputeBacklog recompute_backlog(SqlReader& tx);

// The operator's reads (store_operator_reads.cpp), each from one read transaction.
StatusFigures status(SqlReader& tx);
StatusFigures campaign_status(SqlReader& tx);  // the campaigns alone
std::vector<WorkerFigures> workers(SqlReader& tx);
void export_validated(SqlReader& tx, const std::function<void(const ExportRow&)>& row);
StoreSnapshot snapshot(SqlReader& tx);

}  // namespace pelorin::server::store_operations
