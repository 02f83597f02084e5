// The pieces every engine's operations share: a unit's results weighed again, the live leases,
// networks, recomputed checksums, the unit's row lock and workers' figures.
#include "server/store/store_rows.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "server/store/checksum_waits.hpp"
#include "server/store/ids.hpp"
#include "server/store/unit_verdict.hpp"

namespace pelorin::server::store_rows {
namespace {

// Lists every network recorded for the worker, in no particular order.
std::vector<std::string> networks_of(SqlReader& tx, std::int64_t worker) {
    std::vector<std::string> out;
    tx.each("SELECT network FROM worker_networks WHERE worker_id = ?", {worker},
            [&](const SqlRow& r) { out.push_back(r.text(0)); });
    return out;
}

// The worker's fault time again from what still stands against it: its refused or outvoted
// results and the operator's invalidation.
void recount_fault(SqlTransaction& tx, std::int64_t worker) {
    // The fault time becomes the later of invalidated_ms and the newest rejected result's
    // fault_ms, using received_ms when fault_ms is null, or 0 when there is no rejected result.
    // For example, with invalidated_ms 0 and rejections at 500 and 900, it becomes 900.
    tx.exec("UPDATE workers SET last_fault_ms = {GREATEST}(invalidated_ms, COALESCE((SELECT MAX(COALESCE(r.fault_ms, "
            "r.received_ms)) FROM results r WHERE r.worker_id = workers.id AND r.status = 'rejected'), 0)) "
            "WHERE id = ?",
            {worker});
}

// A worker just outvoted: every result of it validated without a copy since its last result a
// copy confirmed waits for a copy again. Their units are locked in id order first.
void reopen_uncopied(SqlTransaction& tx, std::int64_t worker, std::int64_t now, unsigned set_aside_after) {
    // Only results newer than the worker's latest copied validation are reopened. For example, if
    // ids 10 (copied), 12 and 15 (uncopied) are validated, then 12 and 15 are reopened.
    std::vector<std::pair<std::int64_t, std::int64_t>> reopened;
    tx.each("SELECT id, unit_id FROM results WHERE worker_id = ?1 AND status = 'validated' AND copied = FALSE AND id > "
            "COALESCE((SELECT MAX(id) FROM results WHERE worker_id = ?1 AND status = 'validated' AND copied = TRUE), 0) "
            "ORDER BY unit_id",
            {worker}, [&](const SqlRow& r) { reopened.emplace_back(r.int64(0), r.int64(1)); });
    // Each unit is locked before its result changes. The reweigh passes reach_back false so that
    // it does not call reopen_uncopied again.
    for (const auto& [result, unit] : reopened) {
        lock_unit(tx, unit);
        tx.exec("UPDATE results SET needs_confirmation = TRUE WHERE id = ?", {result});
        reweigh_unit(tx, unit, now, set_aside_after, false);
    }
}

// Reads columns by position from the select in workers(), so any change to that column list must
// be made here as well.
WorkerFigures worker_figures(const SqlRow& s) {
    WorkerFigures w;
    w.worker_id = worker_name(s.int64(0));
    w.nickname = s.text(1);
    w.address = s.text(2);
    w.registered_ms = s.int64(3);
    w.last_seen_ms = s.int64(4);
    w.banned = s.boolean(5);
    // A benchmark is present only when benchmark_backend (column 6) is not null. Columns 6 to 9
    // then fill it.
    if (!s.is_null(6)) w.benchmark = Benchmark{s.text(7), s.text(6), s.text(8), s.real(9)};
    w.results_validated = s.int64(10);
    w.results_rejected = s.int64(11);
    w.results_pending = s.int64(12);
    w.validated_since_fault = s.int64(13);
    w.last_fault_ms = s.int64(14);
    w.team = s.text(15);
    w.hardware_hash = s.text(16);
    w.ban_reason = s.text(17);
    return w;
}

}  // namespace

// Does nothing on engines without row locks, where the transaction alone keeps writers apart.
void lock_unit(SqlTransaction& tx, std::int64_t unit_id) {
    if (tx.dialect().row_locks) tx.exec("SELECT 1 FROM units WHERE id = ? FOR UPDATE", {unit_id});
}

// Returns true without locking where there are no row locks. Otherwise it returns false when no
// unit joins the lease, which submit_result treats as an unknown lease.
bool lock_unit_of_lease(SqlTransaction& tx, std::int64_t lease) {
    if (!tx.dialect().row_locks) return true;
    return tx.first("SELECT u.id FROM units u JOIN leases l ON l.unit_id = u.id WHERE l.id = ? FOR UPDATE OF u", {lease},
                    [](const SqlRow&) {});
}

// Reads the unit's state and its results that are not invalidated, obtains a verdict from
// weigh_unit, then rewrites result statuses, workers' fault times and the unit's state. Callers
// compare before and after to see whether the state changed.
Reweighed reweigh_unit(SqlTransaction& tx, std::int64_t unit_id, std::int64_t now, unsigned set_aside_after,
                       bool reach_back, bool every_refusal_counts) {
    Reweighed out;
    std::int64_t counts_after = 0;
    // Only results with ids above counts_after_result can count toward setting the unit aside.
    tx.first("SELECT state, counts_after_result FROM units WHERE id = ?", {unit_id}, [&](const SqlRow& unit) {
        out.before = stored_state(unit.text(0));
        counts_after = unit.int64(1);
    });
    std::vector<WeighedResult> standing;
    std::map<std::int64_t, std::vector<std::string>> networks;
    std::vector<std::int64_t> workers;
    tx.each("SELECT r.id, r.worker_id, r.status, r.needs_confirmation, r.comparable, r.passed, w.hardware_hash, "
            "EXISTS (SELECT 1 FROM results c WHERE c.worker_id = r.worker_id AND c.status = 'validated'), "
            "cw.result_id IS NOT NULL FROM results r JOIN workers w ON w.id = r.worker_id "
            "LEFT JOIN checksum_waits cw ON cw.result_id = r.id "
            "WHERE r.unit_id = ? AND r.status <> 'invalidated' ORDER BY r.id",
            {unit_id}, [&](const SqlRow& row) {
                const std::int64_t worker = row.int64(1);
                WeighedResult r;
                r.id = row.int64(0);
                r.worker_id = worker_name(worker);
                r.status = result_status_from(row.text(2));
                r.needs_confirmation = row.boolean(3);
                r.comparable = row.text(4);
                r.passed = row.boolean(5);
                r.worker = WorkerMarks{r.worker_id, row.text(6), {}};
                r.awaits_checksums = row.boolean(8);
                // A result counts for setting aside when its worker has any validated result, or
                // when every_refusal_counts is set, and its id is past counts_after.
                r.counts_for_set_aside = (row.boolean(7) || every_refusal_counts) && r.id > counts_after;
                standing.push_back(std::move(r));
                workers.push_back(worker);
            });
    // Each worker's networks once its results are read: an engine reads one statement at a time.
    for (std::size_t i = 0; i < standing.size(); ++i) {
        auto found = networks.find(workers[i]);
        // The map reads each worker's networks once, even when that worker has several results on
        // the unit.
        if (found == networks.end()) found = networks.emplace(workers[i], networks_of(tx, workers[i])).first;
        standing[i].worker.networks = found->second;
    }
    const UnitVerdict verdict = weigh_unit(standing, set_aside_after);
    out.after = verdict.state;
    out.validated = verdict.validated;
    out.outvoted = verdict.outvoted;
    out.newest_disagrees = verdict.newest_disagrees;
    const auto listed = [](const std::vector<std::int64_t>& ids, std::int64_t id) {
        return std::find(ids.begin(), ids.end(), id) != ids.end();
    };

    // Results still standing wait until the verdict counts them or refutes them; an outvoted
    // result no longer outvoted (its outvoters were set aside) stands again.
    tx.exec("UPDATE results SET status = 'pending', copied = FALSE WHERE unit_id = ? AND status = 'validated'", {unit_id});
    std::set<std::int64_t> restored_workers, faulty_workers;
    for (const WeighedResult& r : standing) {
        // A rejected result that passed its own checks and is not outvoted now was rejected only
        // by an earlier outvote. It stands again, while results refused at submission (passed
        // false) stay rejected.
        if (!r.passed || r.status != ResultStatus::rejected || listed(verdict.outvoted, r.id)) continue;
        tx.exec("UPDATE results SET status = 'pending', reason = '', fault_ms = NULL WHERE id = ?", {r.id});
        restored_workers.insert(*worker_number(r.worker_id));
    }
    for (std::int64_t id : verdict.validated)
        tx.exec("UPDATE results SET status = 'validated', copied = ? WHERE id = ?", {verdict.copied, id});
    for (const WeighedResult& r : standing) {
        // Results that are already rejected are skipped, so their original fault_ms is kept.
        if (!listed(verdict.outvoted, r.id) || r.status == ResultStatus::rejected) continue;
        // Newly outvoted: its worker is at fault from now.
        tx.exec("UPDATE results SET status = 'rejected', reason = ?, fault_ms = ? WHERE id = ?",
                {kOutvotedReason, now, r.id});
        faulty_workers.insert(*worker_number(r.worker_id));
    }
    // GREATEST keeps a later fault time that is already stored.
    for (std::int64_t worker : faulty_workers)
        tx.exec("UPDATE workers SET last_fault_ms = {GREATEST}(last_fault_ms, ?) WHERE id = ?", {now, worker});
    // A restored worker that was not just faulted has its fault time recomputed from what still
    // stands, so the time can move earlier.
    for (std::int64_t worker : restored_workers)
        if (!faulty_workers.count(worker)) recount_fault(tx, worker);

    // validated_ms keeps its first value when the unit was already validated.
    if (verdict.state == UnitState::validated)
        tx.exec("UPDATE units SET state = 'validated', canonical_result_id = ?, "
                "validated_ms = CASE WHEN state = 'validated' THEN validated_ms ELSE ? END WHERE id = ?",
                {verdict.canonical, now, unit_id});
    else
        tx.exec("UPDATE units SET state = ?, canonical_result_id = NULL, validated_ms = NULL WHERE id = ?",
                {unit_state_name(verdict.state), unit_id});
    // With reach_back set, each newly outvoted worker's uncopied validations are reopened after
    // this unit's changes are written.
    if (reach_back)
        for (std::int64_t worker : faulty_workers) reopen_uncopied(tx, worker, now, set_aside_after);
    return out;
}

// Lists the active, unexpired current leases of open or pending units, soonest expiry first. A
// lease or worker of 0 means no filter on that field.
std::vector<LeaseFigures> live_leases(SqlReader& tx, std::int64_t now, std::int64_t lease, std::int64_t worker) {
    std::vector<LeaseFigures> out;
    tx.each("SELECT l.id, l.worker_id, c.name, u.range_begin, u.range_end, l.progress, u.lease_expires_ms FROM units u "
            "JOIN leases l ON l.id = u.lease_id AND l.epoch = u.epoch JOIN campaigns c ON c.id = u.campaign_id "
            "WHERE u.lease_expires_ms > ?1 AND l.state = 'active' AND u.state IN ('open', 'pending') "
            "AND (?2 = 0 OR l.id = ?2) AND (?3 = 0 OR l.worker_id = ?3) ORDER BY u.lease_expires_ms, l.id",
            {now, lease, worker}, [&](const SqlRow& s) {
                out.push_back(LeaseFigures{lease_name(s.int64(0)), worker_name(s.int64(1)), s.text(2),
                                           range_of(s.text(3), s.text(4)), s.text(5), s.int64(6)});
            });
    return out;
}

// An empty network is not recorded, and a repeated one is ignored.
void note_network(SqlTransaction& tx, std::int64_t worker, std::string_view network) {
    if (network.empty()) return;
    tx.exec("INSERT INTO worker_networks (worker_id, network) VALUES (?, ?) ON CONFLICT DO NOTHING", {worker, network});
}

// Only a finished recomputation yields checksums, so an unfinished one returns empty.
std::optional<Checksums> recomputed_checksums(SqlReader& tx, std::int64_t unit_id) {
    std::optional<Checksums> out;
    tx.first("SELECT checksum_sum, checksum_xor FROM recomputations WHERE unit_id = ? AND finished = TRUE", {unit_id},
             [&](const SqlRow& r) {
                 out = Checksums{stored_u64(r.text(0), "checksum"), stored_u64(r.text(1), "checksum")};
             });
    return out;
}

void wait_for_checksums(SqlTransaction& tx, std::int64_t unit_id, std::int64_t result_id, const Checksums& given,
                        std::int64_t now) {
    // Creates the unit's recomputation if none exists yet. An existing one keeps its progress.
    tx.exec("INSERT INTO recomputations (unit_id, created_ms) VALUES (?, ?) ON CONFLICT (unit_id) DO NOTHING",
            {unit_id, now});
    const std::string sum = stored_u64_text(given.sum), xor_ = stored_u64_text(given.xor_);
    tx.exec("INSERT INTO checksum_waits (result_id, unit_id, checksum_sum, checksum_xor) VALUES (?, ?, ?, ?)",
            {result_id, unit_id, sum, xor_});
}

// where and order are spliced into the SQL text, and values bind the placeholders in where. A
// limit of 0 or more binds one more value after them; a negative limit means no limit.
std::vector<WorkerFigures> workers(SqlReader& tx, std::string_view where, const SqlValues& values,
                                   std::string_view order, int limit) {
    std::string sql =
        "SELECT w.id, w.nickname, w.address, w.registered_ms, w.last_seen_ms, w.banned, w.benchmark_backend, "
        "w.benchmark_build_hash, w.benchmark_profile, w.benchmark_rate, "
        "(SELECT COUNT(*) FROM results r WHERE r.worker_id = w.id AND r.status = 'validated'), "
        "(SELECT COUNT(*) FROM results r WHERE r.worker_id = w.id AND r.status = 'rejected'), "
        "(SELECT COUNT(*) FROM results r WHERE r.worker_id = w.id AND r.status = 'pending'), "
        "(SELECT COUNT(*) FROM results r WHERE r.worker_id = w.id AND r.status = 'validated' AND r.copied = TRUE "
        "AND r.received_ms > w.last_fault_ms), w.last_fault_ms, w.team, w.hardware_hash, w.ban_reason FROM workers w ";
    if (!where.empty()) sql.append("WHERE ").append(where).append(" ");
    sql.append("ORDER BY ").append(order);
    SqlValues all = values;
    if (limit >= 0) {
        sql += " LIMIT ?";
        all.emplace_back(std::int64_t{limit});
    }
    std::vector<WorkerFigures> out;
    tx.each(sql, all, [&](const SqlRow& s) { out.push_back(worker_figures(s)); });
    return out;
}

}  // namespace pelorin::server::store_rows
