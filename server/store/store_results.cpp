// Results on every engine: what a complete finds, recording a result and weighing its unit (under
// the unit's row lock where rows are locked), and setting a worker's results aside.
#include <climits>

#include "server/store/checksum_waits.hpp"
#include "server/store/lease_standing.hpp"
#include "server/store/store_operations.hpp"
#include "server/store/store_rows.hpp"

namespace pelorin::server::store_operations {
namespace {

using namespace store_rows;

LeaseRow read_lease(SqlReader& tx, std::int64_t lease, std::int64_t now) {
    LeaseRow row;
    tx.first("SELECT l.worker_id, u.id, u.range_begin, u.range_end, u.state, "
             "COALESCE(u.lease_id = l.id AND u.epoch = l.epoch, FALSE), "
             "COALESCE(u.lease_id <> l.id AND u.lease_expires_ms > ? AND NOT l.overtaken, FALSE), "
             "l.starts_per_second, r.body, r.audit, r.id IS NOT NULL "
             "FROM leases l JOIN units u ON u.id = l.unit_id LEFT JOIN results r ON r.lease_id = l.id WHERE l.id = ?",
             {now, lease}, [&](const SqlRow& s) {
                 row.found = true;
                 row.worker = s.int64(0);
                 row.unit = s.int64(1);
                 row.range = range_of(s.text(2), s.text(3));
                 row.unit_state = stored_state(s.text(4));
                 row.current = s.boolean(5);
                 row.other_live = s.boolean(6);
                 row.lease_rate = s.real(7);
                 row.answered = s.boolean(10);
                 row.answered_body = s.text(8);
                 row.answered_audit = s.text(9);
             });
    return row;
}

}  // namespace

CompletionContext completion_context(SqlReader& tx, std::int64_t worker, std::int64_t lease) {
    CompletionContext out;
    const std::int64_t now = tx.now_ms();
    const LeaseRow row = read_lease(tx, lease, now);
    out.kind = standing_of(row, worker);
    if (!row.found) return out;
    out.range = row.range;
    out.answered_body = row.answered_body;
    out.answered_audit = row.answered_audit;
    out.lease_starts_per_second = row.lease_rate;
    tx.first("SELECT MIN(leased_ms) FROM leases WHERE unit_id = ? AND worker_id = ?", {row.unit, worker},
             [&](const SqlRow& first) { out.elapsed_ms = now - first.int64(0); });
    tx.first("SELECT COALESCE(benchmark_rate, 0), (SELECT COUNT(*) FROM results r WHERE r.worker_id = workers.id "
             "AND r.status = 'validated' AND r.copied = TRUE AND r.received_ms > workers.last_fault_ms) FROM workers "
             "WHERE id = ?",
             {worker}, [&](const SqlRow& w) {
                 out.benchmark_starts_per_second = w.real(0);
                 out.validated_since_fault = w.int64(1);
             });
    return out;
}

SubmissionOutcome submit_result(SqlTransaction& tx, const Submission& submission, std::int64_t worker,
                                std::int64_t lease) {
    using Kind = SubmissionOutcome::Kind;
    const std::int64_t now = tx.now_ms();
    // Where rows are locked, the unit's row is locked before the lease is read: two completes of
    // one unit (a repeat, or a copy from another instance) take turns, and the second sees the first.
    if (!lock_unit_of_lease(tx, lease)) return SubmissionOutcome{Kind::unknown, ""};
    const LeaseRow row = read_lease(tx, lease, now);
    switch (standing_of(row, worker)) {
        case CompletionContext::Kind::unknown: return SubmissionOutcome{Kind::unknown, ""};
        case CompletionContext::Kind::other_worker: return SubmissionOutcome{Kind::other_worker, ""};
        case CompletionContext::Kind::answered:
            // The same complete again (its reply was lost) gets the same reply.
            if (row.answered_body == submission.body) return SubmissionOutcome{Kind::answered, row.answered_audit};
            return SubmissionOutcome{Kind::conflict, row.answered_audit};
        case CompletionContext::Kind::settled: return SubmissionOutcome{Kind::settled, ""};
        case CompletionContext::Kind::superseded: return SubmissionOutcome{Kind::superseded, ""};
        case CompletionContext::Kind::open: break;
    }

    // Checksums the server could not recompute at once are judged by the unit's recomputed
    // pair when it is known; otherwise the result waits for it.
    Submission judged = submission;
    bool waits = false;
    if (judged.passed && judged.unchecked_checksums) {
        if (const auto known = recomputed_checksums(tx, row.unit)) {
            judged.reason = checksum_refusal(*judged.unchecked_checksums, *known);
            judged.passed = judged.reason.empty();
        } else {
            waits = true;
        }
    }
    const std::int64_t result = tx.insert_id(
        "INSERT INTO results (unit_id, lease_id, worker_id, received_ms, body, record, comparable, status, "
        "needs_confirmation, audit, reason, passed, fault_ms) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, '', ?, ?, ?)",
        {row.unit, lease, worker, now, judged.body, judged.record, judged.comparable,
         judged.passed ? "pending" : "rejected", judged.needs_confirmation, judged.reason, judged.passed,
         judged.passed ? SqlValue(nullptr) : SqlValue(now)});
    note_network(tx, worker, judged.network);
    if (waits) wait_for_checksums(tx, row.unit, result, *judged.unchecked_checksums, now);
    tx.exec("UPDATE leases SET state = 'completed', heartbeat_ms = ? WHERE id = ?", {now, lease});
    // The unit's lease ends with this result when it was this one or one that has expired; a
    // lease that overtook this one (past its maximum age) goes on.
    tx.exec("UPDATE units SET lease_id = NULL, lease_worker_id = NULL, lease_expires_ms = NULL, lease_overdue_ms = NULL "
            "WHERE id = ? AND (lease_id IS NULL OR lease_id = ? OR lease_expires_ms <= ?)",
            {row.unit, lease, now});
    tx.exec("UPDATE workers SET last_seen_ms = ?1, last_fault_ms = CASE WHEN ?2 THEN last_fault_ms ELSE ?1 END "
            "WHERE id = ?3",
            {now, judged.passed, worker});
    const Reweighed weighed = reweigh_unit(tx, row.unit, now, judged.set_aside_after, true, judged.every_refusal_counts);
    const std::string audit = waits ? std::string(kAwaitingChecksumsAudit) : audit_of(judged, result, weighed);
    tx.exec("UPDATE results SET audit = ? WHERE id = ?", {audit, result});
    return SubmissionOutcome{Kind::recorded, audit, weighed.newest_disagrees};
}

std::optional<InvalidateOutcome> invalidate_worker(SqlTransaction& tx, std::int64_t worker,
                                                   std::optional<std::int64_t> since_ms, unsigned set_aside_after) {
    const std::int64_t now = tx.now_ms();
    if (!tx.first("SELECT 1 FROM workers WHERE id = ? {FOR UPDATE}", {worker}, [](const SqlRow&) {})) return std::nullopt;
    const std::int64_t since = since_ms.value_or(INT64_MIN);
    // The units in id order, locked first where rows are locked, as every change to a unit's
    // results is made under its row lock.
    std::vector<std::int64_t> units;
    tx.each("SELECT id FROM units WHERE id IN (SELECT unit_id FROM results WHERE worker_id = ? "
            "AND status <> 'invalidated' AND received_ms >= ?) ORDER BY id {FOR UPDATE}",
            {worker, since}, [&](const SqlRow& r) { units.push_back(r.int64(0)); });
    InvalidateOutcome out;
    out.results = tx.exec("UPDATE results SET status = 'invalidated', reason = 'set aside by the operator' "
                          "WHERE worker_id = ? AND status <> 'invalidated' AND received_ms >= ?",
                          {worker, since});
    tx.exec("UPDATE workers SET last_fault_ms = ?1, invalidated_ms = ?1 WHERE id = ?2", {now, worker});
    for (std::int64_t unit : units) {
        const Reweighed weighed = reweigh_unit(tx, unit, now, set_aside_after);
        if (weighed.before != weighed.after) ++out.units;
    }
    return out;
}

}  // namespace pelorin::server::store_operations
