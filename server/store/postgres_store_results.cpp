// The PostgreSQL engine's side of results: what a complete finds, recording a result,
// weighing a unit's results, and setting a worker's results aside.
#include <algorithm>
#include <map>
#include <set>

#include "server/store/checksum_waits.hpp"
#include "server/store/ids.hpp"
#include "server/store/postgres_store.hpp"
#include "server/store/postgres_store_rows.hpp"
#include "server/store/postgres_transaction.hpp"
#include "server/store/store_rows.hpp"
#include "server/store/unit_verdict.hpp"

namespace pelorin::server {

using Tx = pqxx::transaction_base;

namespace {

using namespace postgres_rows;
using namespace store_rows;

LeaseRow read_lease(Tx& tx, std::int64_t lease, std::int64_t now) {
    LeaseRow row;
    const pqxx::result r = exec(tx,
        "SELECT l.worker_id, u.id, u.range_begin, u.range_end, u.state, "
        "COALESCE(u.lease_id = l.id AND u.epoch = l.epoch, false), "
        "COALESCE(u.lease_id <> l.id AND u.lease_expires_ms > $1 AND NOT l.overtaken, false), "
        "l.starts_per_second, r.body, r.audit, r.id IS NOT NULL "
        "FROM leases l JOIN units u ON u.id = l.unit_id LEFT JOIN results r ON r.lease_id = l.id WHERE l.id = $2",
        now, lease);
    if (r.empty()) return row;
    const pqxx::row s = r[0];
    row.found = true;
    row.worker = int64(s[0]);
    row.unit = int64(s[1]);
    row.range = range_of(text(s[2]), text(s[3]));
    row.unit_state = stored_state(text(s[4]));
    row.current = boolean(s[5]);
    row.other_live = boolean(s[6]);
    row.lease_rate = real(s[7]);
    row.answered = boolean(s[10]);
    row.answered_body = text(s[8]);
    row.answered_audit = text(s[9]);
    return row;
}

}  // namespace

CompletionContext PostgresStore::completion_context(const std::string& worker_id, const std::string& lease_id) {
    const auto worker = worker_number(worker_id);
    const auto lease = lease_number(lease_id);
    if (!worker || !lease) return CompletionContext{};
    return pool_.run(PostgresPool::Kind::read, [&](Tx& tx) {
        CompletionContext out;
        const std::int64_t now = now_ms(tx);
        const LeaseRow row = read_lease(tx, *lease, now);
        out.kind = standing_of(row, *worker);
        if (!row.found) return out;
        out.range = row.range;
        out.answered_body = row.answered_body;
        out.answered_audit = row.answered_audit;
        out.lease_starts_per_second = row.lease_rate;
        out.elapsed_ms = now - int64(exec1(tx, "SELECT MIN(leased_ms) FROM leases WHERE unit_id = $1 AND worker_id = $2",
                                                     row.unit, *worker)[0]);
        const pqxx::result w = exec(tx,
            "SELECT COALESCE(benchmark_rate, 0), (SELECT COUNT(*) FROM results r WHERE r.worker_id = workers.id "
            "AND r.status = 'validated' AND r.copied AND r.received_ms > workers.last_fault_ms) FROM workers WHERE id = $1",
            *worker);
        if (!w.empty()) {
            out.benchmark_starts_per_second = real(w[0][0]);
            out.validated_since_fault = int64(w[0][1]);
        }
        return out;
    });
}

SubmissionOutcome PostgresStore::submit_result(const Submission& submission) {
    using Kind = SubmissionOutcome::Kind;
    const auto worker = worker_number(submission.worker_id);
    const auto lease = lease_number(submission.lease_id);
    if (!worker || !lease) return SubmissionOutcome{};
    return pool_.run(PostgresPool::Kind::write, [&](Tx& tx) {
        PostgresSql sql(tx);
        const std::int64_t now = now_ms(tx);
        // The unit's row is locked before the lease is read: two completes of one unit (a
        // repeat, or a copy from another instance) take turns, and the second sees the first.
        if (!lock_unit_of_lease(sql, *lease)) return SubmissionOutcome{Kind::unknown, ""};
        const LeaseRow row = read_lease(tx, *lease, now);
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
        const std::int64_t result = int64(exec1(tx,
            "INSERT INTO results (unit_id, lease_id, worker_id, received_ms, body, record, comparable, status, "
            "needs_confirmation, audit, reason, passed, fault_ms) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, '', $10, "
            "$11, CASE WHEN $11 THEN NULL ELSE $4::bigint END) RETURNING id",
            row.unit, *lease, *worker, now, judged.body, judged.record, judged.comparable,
            std::string(judged.passed ? "pending" : "rejected"), judged.needs_confirmation, judged.reason,
            judged.passed)[0]);
        note_network(sql, *worker, judged.network);
        if (waits) wait_for_checksums(sql, row.unit, result, *judged.unchecked_checksums, now);
        exec(tx, "UPDATE leases SET state = 'completed', heartbeat_ms = $1 WHERE id = $2", now, *lease);
        // The unit's lease ends with this result when it was this one or one that has expired;
        // a lease that overtook this one (past its maximum age) goes on.
        exec(tx,
            "UPDATE units SET lease_id = NULL, lease_worker_id = NULL, lease_expires_ms = NULL, lease_overdue_ms = NULL "
            "WHERE id = $1 AND (lease_id IS NULL OR lease_id = $2 OR lease_expires_ms <= $3)",
            row.unit, *lease, now);
        exec(tx,
            "UPDATE workers SET last_seen_ms = $1, last_fault_ms = CASE WHEN $2 THEN last_fault_ms ELSE $1 END "
            "WHERE id = $3",
            now, judged.passed, *worker);
        const Reweighed weighed =
            reweigh_unit(sql, row.unit, now, judged.set_aside_after, true, judged.every_refusal_counts);
        const std::string audit = waits ? std::string(kAwaitingChecksumsAudit) : audit_of(judged, result, weighed);
        exec(tx, "UPDATE results SET audit = $1 WHERE id = $2", audit, result);
        return SubmissionOutcome{Kind::recorded, audit, weighed.newest_disagrees};
    });
}

std::optional<InvalidateOutcome> PostgresStore::invalidate_worker(const std::string& worker_id,
                                                                  std::optional<std::int64_t> since_ms,
                                                                  unsigned set_aside_after) {
    const auto worker = worker_number(worker_id);
    if (!worker) return std::nullopt;
    return pool_.run(PostgresPool::Kind::write, [&](Tx& tx) -> std::optional<InvalidateOutcome> {
        PostgresSql sql(tx);
        const std::int64_t now = now_ms(tx);
        if (exec(tx, "SELECT 1 FROM workers WHERE id = $1 FOR UPDATE", *worker).empty()) return std::nullopt;
        const std::int64_t since = since_ms.value_or(INT64_MIN);
        // The units are locked in id order first, as every change to a unit's results is made
        // under its row lock.
        std::vector<std::int64_t> units;
        for (const pqxx::row& r : exec(tx,
                 "SELECT id FROM units WHERE id IN (SELECT unit_id FROM results WHERE worker_id = $1 "
                 "AND status <> 'invalidated' AND received_ms >= $2) ORDER BY id FOR UPDATE",
                 *worker, since))
            units.push_back(int64(r[0]));
        InvalidateOutcome out;
        out.results = static_cast<std::int64_t>(
            exec(tx, "UPDATE results SET status = 'invalidated', reason = 'set aside by the operator' "
                           "WHERE worker_id = $1 AND status <> 'invalidated' AND received_ms >= $2",
                           *worker, since)
                .affected_rows());
        exec(tx, "UPDATE workers SET last_fault_ms = $1, invalidated_ms = $1 WHERE id = $2", now, *worker);
        for (std::int64_t unit : units) {
            const Reweighed weighed = reweigh_unit(sql, unit, now, set_aside_after);
            if (weighed.before != weighed.after) ++out.units;
        }
        return out;
    });
}

}  // namespace pelorin::server
