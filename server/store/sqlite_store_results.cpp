// The SQLite engine's side of results: what a complete finds, recording a result, weighing
// a unit's results, and setting a worker's results aside.
#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

#include "server/store/checksum_waits.hpp"
#include "server/store/ids.hpp"
#include "server/store/sqlite_store.hpp"
#include "server/store/sqlite_transaction.hpp"
#include "server/store/store_rows.hpp"
#include "server/store/unit_verdict.hpp"

namespace pelorin::server {
namespace {

using namespace store_rows;

LeaseRow read_lease(SqliteDb& db, std::int64_t lease, std::int64_t now) {
    LeaseRow row;
    SqliteStatement s = db.prepare(
        "SELECT l.worker_id, u.id, u.range_begin, u.range_end, u.state, "
        "u.lease_id IS l.id AND u.epoch = l.epoch, "
        "u.lease_id IS NOT NULL AND u.lease_id IS NOT l.id AND u.lease_expires_ms > ? AND NOT l.overtaken, "
        "l.starts_per_second, r.body, r.audit, r.id IS NOT NULL "
        "FROM leases l JOIN units u ON u.id = l.unit_id LEFT JOIN results r ON r.lease_id = l.id WHERE l.id = ?");
    if (!s.bind(now, lease).step()) return row;
    row.found = true;
    row.worker = s.int64(0);
    row.unit = s.int64(1);
    row.range = range_of(s.text(2), s.text(3));
    row.unit_state = stored_state(s.text(4));
    row.current = s.int64(5) != 0;
    row.other_live = s.int64(6) != 0;
    row.lease_rate = s.real(7);
    row.answered = s.int64(10) != 0;
    row.answered_body = s.text(8);
    row.answered_audit = s.text(9);
    return row;
}

}  // namespace

CompletionContext SqliteStore::completion_context(const std::string& worker_id, const std::string& lease_id) {
    const auto worker = worker_number(worker_id);
    const auto lease = lease_number(lease_id);
    CompletionContext out;
    if (!worker || !lease) return out;
    auto db = pool_.borrow();
    SqliteTransaction tx(*db, SqliteTransaction::Kind::read);
    const std::int64_t now = db->now_ms();
    const LeaseRow row = read_lease(*db, *lease, now);
    out.kind = standing_of(row, *worker);
    if (!row.found) return out;
    out.range = row.range;
    out.answered_body = row.answered_body;
    out.answered_audit = row.answered_audit;
    out.lease_starts_per_second = row.lease_rate;
    SqliteStatement first = db->prepare("SELECT MIN(leased_ms) FROM leases WHERE unit_id = ? AND worker_id = ?");
    first.bind(row.unit, *worker).step();
    out.elapsed_ms = now - first.int64(0);
    SqliteStatement w = db->prepare(
        "SELECT COALESCE(benchmark_rate, 0), (SELECT COUNT(*) FROM results r WHERE r.worker_id = workers.id "
        "AND r.status = 'validated' AND r.copied = 1 AND r.received_ms > workers.last_fault_ms) FROM workers WHERE id = ?");
    if (w.bind(*worker).step()) {
        out.benchmark_starts_per_second = w.real(0);
        out.validated_since_fault = w.int64(1);
    }
    tx.commit();
    return out;
}

SubmissionOutcome SqliteStore::submit_result(const Submission& submission) {
    using Kind = SubmissionOutcome::Kind;
    const auto worker = worker_number(submission.worker_id);
    const auto lease = lease_number(submission.lease_id);
    if (!worker || !lease) return SubmissionOutcome{};
    return writer_.run([&](SqliteDb& db) -> SubmissionOutcome {
        SqliteTransaction tx(db, SqliteTransaction::Kind::part);
        SqliteSql sql(db);
        const std::int64_t now = db.now_ms();
        const LeaseRow row = read_lease(db, *lease, now);
        switch (standing_of(row, *worker)) {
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
            if (const auto known = recomputed_checksums(sql, row.unit)) {
                judged.reason = checksum_refusal(*judged.unchecked_checksums, *known);
                judged.passed = judged.reason.empty();
            } else {
                waits = true;
            }
        }
        db.prepare("INSERT INTO results (unit_id, lease_id, worker_id, received_ms, body, record, comparable, status, "
                   "needs_confirmation, audit, reason, passed, fault_ms) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, '', ?, ?, ?)")
            .bind(row.unit, *lease, *worker, now, judged.body, judged.record, judged.comparable,
                  judged.passed ? "pending" : "rejected", judged.needs_confirmation, judged.reason,
                  judged.passed, judged.passed ? std::optional<std::int64_t>() : std::optional<std::int64_t>(now))
            .run();
        const std::int64_t result = db.last_insert_id();  // before note_network's own insert
        note_network(sql, *worker, judged.network);
        if (waits) wait_for_checksums(sql, row.unit, result, *judged.unchecked_checksums, now);
        db.prepare("UPDATE leases SET state = 'completed', heartbeat_ms = ? WHERE id = ?").bind(now, *lease).run();
        // The unit's lease ends with this result when it was this one or one that has expired; a
        // lease that overtook this one (past its maximum age) goes on.
        db.prepare("UPDATE units SET lease_id = NULL, lease_worker_id = NULL, lease_expires_ms = NULL, "
                   "lease_overdue_ms = NULL WHERE id = ? AND (lease_id IS ? OR lease_expires_ms <= ?)")
            .bind(row.unit, *lease, now)
            .run();
        db.prepare("UPDATE workers SET last_seen_ms = ?, last_fault_ms = CASE WHEN ? THEN last_fault_ms ELSE ? END "
                   "WHERE id = ?")
            .bind(now, judged.passed, now, *worker)
            .run();
        const Reweighed weighed =
            reweigh_unit(sql, row.unit, now, judged.set_aside_after, true, judged.every_refusal_counts);
        const std::string audit = waits ? std::string(kAwaitingChecksumsAudit) : audit_of(judged, result, weighed);
        db.prepare("UPDATE results SET audit = ? WHERE id = ?").bind(audit, result).run();
        tx.commit();
        return SubmissionOutcome{Kind::recorded, audit, weighed.newest_disagrees};
    });
}

std::optional<InvalidateOutcome> SqliteStore::invalidate_worker(const std::string& worker_id,
                                                                std::optional<std::int64_t> since_ms,
                                                                unsigned set_aside_after) {
    const auto worker = worker_number(worker_id);
    if (!worker) return std::nullopt;
    auto db = pool_.borrow();
    SqliteTransaction tx(*db);
    SqliteSql sql(*db);
    const std::int64_t now = db->now_ms();
    SqliteStatement known = db->prepare("SELECT 1 FROM workers WHERE id = ?");
    if (!known.bind(*worker).step()) return std::nullopt;
    const std::int64_t since = since_ms.value_or(INT64_MIN);

    std::vector<std::int64_t> units;
    SqliteStatement us = db->prepare(
        "SELECT DISTINCT unit_id FROM results WHERE worker_id = ? AND status <> 'invalidated' AND received_ms >= ? "
        "ORDER BY unit_id");
    us.bind(*worker, since);
    while (us.step()) units.push_back(us.int64(0));
    db->prepare("UPDATE results SET status = 'invalidated', reason = 'set aside by the operator' "
                "WHERE worker_id = ? AND status <> 'invalidated' AND received_ms >= ?")
        .bind(*worker, since)
        .run();
    InvalidateOutcome out;
    out.results = db->changes();
    db->prepare("UPDATE workers SET last_fault_ms = ?, invalidated_ms = ? WHERE id = ?").bind(now, now, *worker).run();
    for (std::int64_t unit : units) {
        const Reweighed weighed = reweigh_unit(sql, unit, now, set_aside_after);
        if (weighed.before != weighed.after) ++out.units;
    }
    tx.commit();
    return out;
}

}  // namespace pelorin::server
