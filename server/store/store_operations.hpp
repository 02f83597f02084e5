#pragma once
// The store's operations written once for every engine: each runs inside the transaction its
// engine opened (SQLite's writer or pool, PostgreSQL's pool) and handed over, so the engines'
// Store methods only open it, call here and commit. Workers and leases are given by number (their
// public names are read in the engines' methods); the rest is as store.hpp says.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "server/store/sql_transaction.hpp"
#include "server/store/store_types.hpp"

namespace pelorin::server::store_operations {

// Campaigns (store_campaigns.cpp). check_campaign throws std::invalid_argument for a definition
// no campaign may have, before any transaction.
void check_campaign(const CampaignDefinition& definition);
void add_campaign(SqlTransaction& tx, const CampaignDefinition& definition);
void set_campaign_paused(SqlTransaction& tx, const std::string& name, bool paused);
ReopenOutcome reopen_set_aside(SqlTransaction& tx, const std::string& name, unsigned set_aside_after);
std::vector<CampaignDefinition> campaigns(SqlReader& tx);

// Registration (store_registration.cpp).
void add_challenge(SqlTransaction& tx, const Challenge& challenge, std::int64_t lifetime_ms, std::int64_t max_open);
std::optional<Challenge> find_challenge(SqlReader& tx, const std::string& id);
std::optional<std::string> register_worker(SqlTransaction& tx, const Registration& registration);
std::optional<WorkerAuth> worker_by_token_hash(SqlReader& tx, const std::string& token_hash);
void record_benchmark(SqlTransaction& tx, std::int64_t worker, const Benchmark& benchmark);
NamesOutcome set_worker_names(SqlTransaction& tx, std::int64_t worker, const WorkerNames& names,
                              std::int64_t min_interval_ms);

// Bans and leases released (store_bans.cpp).
bool set_worker_banned(SqlTransaction& tx, std::int64_t worker, bool banned, const std::string& reason);
std::vector<Ban> bans(SqlReader& tx);
bool set_ban(SqlTransaction& tx, const Ban& ban, bool banned);
// Nothing when the lease or worker named (0 for any) is unknown.
std::optional<std::vector<LeaseFigures>> release_leases(SqlTransaction& tx, std::int64_t lease, std::int64_t worker);

// Claims (store_claims.cpp).
ClaimOutcome claim_unit(SqlTransaction& tx, const ClaimRequest& request, std::int64_t worker);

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
