#pragma once
// The SQLite engine of the storage interface: one file, write-ahead log, one writer at a
// time (every change is a BEGIN IMMEDIATE transaction), the schema migrated at open. The
// workers' calls (challenge, registration, benchmark, claim, heartbeat, result) write through
// the group writer, whose commits each cover several requests; reads and the operator's
// changes use the pool's connections.
#include <filesystem>

#include "server/store/sqlite_pool.hpp"
#include "server/store/sqlite_writer.hpp"
#include "server/store/store.hpp"

namespace pelorin::server {

class SqliteStore final : public Store {
public:
    // Opens the file (creating it only with `create`) and migrates it to `schema_version` (the
    // newest when negative; tests ask for older ones). The file and its -wal and -shm are
    // kept to their owner (0600). Throws std::runtime_error when the file cannot be opened,
    // does not exist or holds no schema without `create` (no_database_text), or its schema is
    // newer than this program's.
    explicit SqliteStore(const std::filesystem::path& path, int schema_version = -1, bool create = true);

    int schema_version() override;
    // Healthy while the file at the path is still the one opened (not deleted or replaced),
    // may be written, and takes a real write.
    bool healthy(std::string& reason) override;

    void add_campaign(const CampaignDefinition& definition) override;
    void set_campaign_paused(const std::string& name, bool paused) override;
    ReopenOutcome reopen_set_aside(const std::string& name, unsigned set_aside_after) override;
    std::vector<CampaignDefinition> campaigns() override;

    void add_challenge(const Challenge& challenge, std::int64_t lifetime_ms, std::int64_t max_open) override;
    std::optional<Challenge> find_challenge(const std::string& id) override;
    std::optional<std::string> register_worker(const Registration& registration) override;
    std::optional<WorkerAuth> worker_by_token_hash(const std::string& token_hash) override;
    void record_benchmark(const std::string& worker_id, const Benchmark& benchmark) override;
    NamesOutcome set_worker_names(const std::string& worker_id, const WorkerNames& names,
                                  std::int64_t min_interval_ms) override;

    ClaimOutcome claim_unit(const ClaimRequest& request) override;
    HeartbeatOutcome heartbeat(const std::string& worker_id, const std::string& lease_id, std::uint64_t progress,
                               std::int64_t lease_timeout_ms) override;
    CompletionContext completion_context(const std::string& worker_id, const std::string& lease_id) override;
    SubmissionOutcome submit_result(const Submission& submission) override;

    std::optional<RecomputeJob> claim_recomputation(std::int64_t hold_ms) override;
    SpanOutcome record_recomputation(const RecomputeJob& job, std::uint64_t starts, const Checksums& span,
                                     unsigned set_aside_after) override;
    RecomputeBacklog recompute_backlog() override;

    StatusFigures status() override;
    StatusFigures campaign_status() override;
    std::vector<WorkerFigures> workers() override;
    std::optional<CampaignActivity> campaign_activity(const ActivityQuery& query) override;
    OperatorFigures operator_figures(const OperatorQuery& query) override;
    std::optional<VolunteerActivity> volunteer_activity(const VolunteerQuery& query) override;
    bool set_worker_banned(const std::string& worker_id, bool banned, const std::string& reason) override;
    std::vector<Ban> bans() override;
    bool set_ban(const Ban& ban, bool banned) override;
    std::optional<std::vector<LeaseFigures>> release_leases(const std::string& lease_id,
                                                            const std::string& worker_id) override;
    std::optional<InvalidateOutcome> invalidate_worker(const std::string& worker_id, std::optional<std::int64_t> since_ms,
                                                       unsigned set_aside_after) override;
    void export_validated(const std::function<void(const ExportRow&)>& row) override;
    void backup_to(const std::filesystem::path& file) override;
    StoreSnapshot snapshot() override;

private:
    SqlitePool pool_;
    SqliteWriter writer_;
    // The opened file, as the file system names it: a file at the path that is not this one
    // is not the database the server has been writing.
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
};

}  // namespace pelorin::server
