/*
 * Implements each Store operation it declares by forwarding to the wrapped store through one
 * timing helper, so the wrapper can stand wherever a Store is used. Nothing is cached or altered
 * on the way. Its only state is two references, and the metrics lock their own figures, so the
 * wrapper adds no locking of its own.
 */
#pragma once
// A store that times every operation of the one it wraps and counts the ones that fail, for
// the metrics (database time and errors by operation); otherwise it passes everything through.
#include <chrono>

#include "server/metrics.hpp"
#include "server/store/store.hpp"

namespace pelorin::server {

// Final and itself a Store, so callers hold it in place of the inner store; a call is timed only
// when it goes through this wrapper rather than straight to the inner store.
class MeteredStore final : public Store {
public:
    // Neither argument is owned or copied; both must outlive the wrapper.
    MeteredStore(Store& inner, Metrics& metrics);

    int schema_version() override;
    // Timed like the rest, but a false answer counts as a failure, since this check reports
    // trouble through its return value.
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
    // Backups and exports are timed as single operations, however long they run.
    void backup_to(const std::filesystem::path& file) override;
    StoreSnapshot snapshot() override;

private:
    // Runs `call` on the inner store, timed under `operation`; an exception is counted and
    // goes on to the caller.
    template <typename Call>
    auto timed(const char* operation, Call&& call) -> decltype(call());
    // Reports the time since began to the metrics, marked failed after an exception or a false
    // health check.
    void record(const char* operation, std::chrono::steady_clock::time_point began, bool failed);

    // Every overridden call ends here; the wrapper never touches the database itself.
    Store& inner_;
    // time_database locks the metrics' own mutex, so samples from concurrent calls are serialised
    // there.
    Metrics& metrics_;
};

}  // namespace pelorin::server
