// Claims on every engine: the lease the worker holds, its own expired unit, a claimable unit (a
// copy to make, else the lowest open unit), units made at the frontier, or why nothing was handed
// out. Where rows are locked, each unit found is locked and one another transaction is granting
// is passed over (SKIP LOCKED), and units are made at the frontier by one transaction at a time.
#include "server/store/bound_text.hpp"
#include "server/store/ids.hpp"
#include "server/store/lease_age.hpp"
#include "server/store/store_limits.hpp"
#include "server/store/store_operations.hpp"
#include "server/store/store_rows.hpp"

namespace pelorin::server::store_operations {
namespace {

// The advisory lock held by the one transaction that makes units at the frontier.
constexpr std::int64_t kFrontierLock = 0x70656c6f72696e02;  // "pelorin" 2

ClaimOutcome granted(std::int64_t lease, const UnitRange& range) {
    ClaimOutcome out;
    out.kind = ClaimOutcome::Kind::granted;
    out.lease_id = lease_name(lease);
    out.range = range;
    return out;
}

// A lease granted on a (locked) unit: the unit gets a new epoch and the lease that carries it.
ClaimOutcome grant(SqlTransaction& tx, std::int64_t unit_id, const ClaimRequest& request, std::int64_t worker,
                   std::int64_t now) {
    UnitRange range;
    std::int64_t epoch = 0;
    std::optional<std::int64_t> own_overdue;
    tx.first("SELECT range_begin, range_end, epoch + 1, "
             "COALESCE(lease_worker_id = ?2 AND lease_overdue_ms IS NOT NULL, FALSE), lease_overdue_ms "
             "FROM units WHERE id = ?1",
             {unit_id, worker}, [&](const SqlRow& u) {
                 range = range_of(u.text(0), u.text(1));
                 epoch = u.int64(2);
                 if (u.boolean(3)) own_overdue = u.int64(4);
             });
    const std::int64_t expires = now + request.lease_timeout_ms;
    // The worker's own expired unit keeps its first deadline: letting a lease lapse and asking
    // again does not buy more time.
    const std::int64_t overdue = own_overdue ? *own_overdue
                                             : now + lease_max_age_ms(request.lease_max_age_ms, unit_size(range),
                                                                      request.starts_per_second);
    // A live lease past its maximum age is overtaken: its worker may still complete the unit.
    tx.exec("UPDATE leases SET overtaken = TRUE WHERE id = (SELECT lease_id FROM units WHERE id = ?1 "
            "AND lease_expires_ms > ?2) AND state = 'active'",
            {unit_id, now});
    const std::int64_t lease =
        tx.insert_id("INSERT INTO leases (unit_id, worker_id, epoch, proof_hash, starts_per_second, leased_ms, "
                     "heartbeat_ms, expires_ms) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                     {unit_id, worker, epoch, request.proof_hash, request.starts_per_second, now, now, expires});
    tx.exec("UPDATE units SET epoch = ?, lease_id = ?, lease_worker_id = ?, lease_expires_ms = ?, lease_overdue_ms = ? "
            "WHERE id = ?",
            {epoch, lease, worker, expires, overdue, unit_id});
    return granted(lease, range);
}

// The next unit this worker may take, in a running campaign, not leased, not one it was refused
// on within the hold, not one whose result waits for its checksums and would settle it if they
// are right (it needs no copy, or another worker's result is there), and, where rows are locked,
// not one another transaction has locked this moment (that one is being claimed: skip it). First
// a unit that awaits a copy and has no result standing from a worker this one is not independent
// of (another registration, hardware and network), drawn at random so that a partner asking
// right after a result cannot count on getting its unit; then the first open unit.
std::optional<std::int64_t> claimable_unit(SqlTransaction& tx, std::int64_t worker, std::int64_t now,
                                           std::int64_t refused_hold_ms) {
    static const std::string kRunning =
        "FROM units u JOIN campaigns c ON c.id = u.campaign_id WHERE c.paused = FALSE ";
    static const std::string kUnleased =
        "AND (u.lease_expires_ms IS NULL OR u.lease_expires_ms <= ?2 "
        "OR (u.lease_overdue_ms <= ?2 AND u.lease_worker_id <> ?1)) ";
    static const std::string kNotHeldBack =
        "AND NOT EXISTS (SELECT 1 FROM results r WHERE r.unit_id = u.id AND r.worker_id = ?1 "
        "AND (r.status IN ('pending', 'validated') OR (r.status = 'rejected' "
        "AND r.received_ms > CAST(?2 AS BIGINT) - CAST(?3 AS BIGINT)))) "
        "AND NOT EXISTS (SELECT 1 FROM checksum_waits w JOIN results r ON r.id = w.result_id WHERE w.unit_id = u.id "
        "AND (r.needs_confirmation = FALSE OR EXISTS (SELECT 1 FROM results o WHERE o.unit_id = u.id "
        "AND o.worker_id <> r.worker_id AND o.status IN ('pending', 'validated')))) "
        // A unit a banned worker held goes to none that shares its machine or a network: its
        // next identity would bring the checkpoint it kept.
        "AND NOT EXISTS (SELECT 1 FROM leases bl JOIN workers bw ON bw.id = bl.worker_id WHERE bl.unit_id = u.id "
        "AND bw.banned = TRUE AND bw.id <> ?1 AND (bw.hardware_hash = (SELECT hardware_hash FROM workers WHERE id = ?1) "
        "OR EXISTS (SELECT 1 FROM worker_networks n JOIN worker_networks m ON m.network = n.network "
        "WHERE n.worker_id = bw.id AND m.worker_id = ?1))) ";
    static const std::string kCopy =
        "SELECT u.id " + kRunning + kUnleased + kNotHeldBack +
        "AND u.state = 'pending' AND NOT EXISTS (SELECT 1 FROM results r JOIN workers w ON w.id = r.worker_id "
        "WHERE r.unit_id = u.id AND r.passed = TRUE AND r.status <> 'invalidated' AND (r.worker_id = ?1 "
        "OR w.hardware_hash = (SELECT hardware_hash FROM workers WHERE id = ?1) "
        "OR EXISTS (SELECT 1 FROM worker_networks n JOIN worker_networks m ON m.network = n.network "
        "WHERE n.worker_id = r.worker_id AND m.worker_id = ?1))) "
        "ORDER BY random() LIMIT 1 {FOR UPDATE OF u SKIP LOCKED}";
    // The lowest open unit, from three index walks that never pass a held lease: units never
    // leased (or handed back), leases run out, and leases past their maximum age. Where rows are
    // locked each walk locks its own first unit, so a unit another transaction is granting is
    // passed over: a lock clause cannot stand in a branch of a UNION, so the walks are CTEs there.
    static const std::string kLowestOf = "SELECT u.id, u.campaign_id, u.range_begin " + kRunning + "AND u.state = 'open' ";
    static const std::string kFirst = kNotHeldBack + "ORDER BY u.campaign_id, u.range_begin LIMIT 1";
    static const std::string kNever = kLowestOf + "AND u.lease_expires_ms IS NULL " + kFirst;
    static const std::string kEnded = kLowestOf + "AND u.lease_expires_ms <= ?2 " + kFirst;
    static const std::string kOverdue = kLowestOf + "AND u.lease_overdue_ms <= ?2 AND u.lease_worker_id <> ?1 " + kFirst;
    static const std::string kLockedWalks =
        "WITH never AS (" + kNever + " FOR UPDATE OF u SKIP LOCKED), ended AS (" + kEnded +
        " FOR UPDATE OF u SKIP LOCKED), overdue AS (" + kOverdue +
        " FOR UPDATE OF u SKIP LOCKED) SELECT id FROM (SELECT * FROM never UNION ALL SELECT * FROM ended UNION ALL "
        "SELECT * FROM overdue) AS free ORDER BY campaign_id, range_begin LIMIT 1";
    static const std::string kWalks = "SELECT id FROM (SELECT * FROM (" + kNever + ") UNION ALL SELECT * FROM (" +
                                      kEnded + ") UNION ALL SELECT * FROM (" + kOverdue +
                                      ")) ORDER BY campaign_id, range_begin LIMIT 1";
    std::optional<std::int64_t> unit;
    const auto found = [&](const SqlRow& r) { unit = r.int64(0); };
    const SqlValues values{worker, now, refused_hold_ms};
    if (tx.first(kCopy, values, found)) return unit;
    tx.first(tx.dialect().row_locks ? kLockedWalks : kWalks, values, found);
    return unit;
}

// Makes up to kFrontierWindow units at the frontier of the first running campaign that has
// starts left; false when none has. Where rows are locked the caller holds the frontier lock.
bool extend_frontier(SqlTransaction& tx) {
    std::int64_t campaign = 0;
    std::string end_text, size_text, next_text;
    if (!tx.first("SELECT id, range_end, unit_size, next_begin FROM campaigns WHERE paused = FALSE AND exhausted = FALSE "
                  "ORDER BY id LIMIT 1 {FOR UPDATE}",
                  {}, [&](const SqlRow& c) {
                      campaign = c.int64(0);
                      end_text = c.text(1);
                      size_text = c.text(2);
                      next_text = c.text(3);
                  }))
        return false;
    const StoredBound end = bound_from_text(end_text);
    const std::uint64_t size = parse_unit_size(size_text);
    U128 at = bound_from_text(next_text).value;
    bool exhausted = false;
    for (int i = 0; i < kFrontierWindow && !exhausted; ++i) {
        bool overflow = false;
        const U128 sum = add_u64(at, size, &overflow);
        // A unit ends with the campaign when a whole unit would reach or pass its end.
        StoredBound unit_end{sum, false};
        if (overflow || (!end.is_2_128 && !(sum < end.value))) unit_end = end;
        const std::string begin = bound_text(at), unit_end_text = bound_text(unit_end.value, unit_end.is_2_128);
        tx.exec("INSERT INTO units (campaign_id, range_begin, range_end) VALUES (?, ?, ?)",
                {campaign, begin, unit_end_text});
        exhausted = unit_end.is_2_128 == end.is_2_128 && (end.is_2_128 || unit_end.value == end.value);
        at = unit_end.value;
    }
    const std::string next = exhausted ? bound_text(end.value, end.is_2_128) : bound_text(at);
    tx.exec("UPDATE campaigns SET next_begin = ?, exhausted = ? WHERE id = ?", {next, exhausted, campaign});
    return true;
}

}  // namespace

ClaimOutcome claim_unit(SqlTransaction& tx, const ClaimRequest& request, std::int64_t worker) {
    const std::int64_t now = tx.now_ms();
    // The worker's row first: where rows are locked, one claim per worker at a time.
    tx.exec("UPDATE workers SET last_seen_ms = ? WHERE id = ?", {now, worker});
    store_rows::note_network(tx, worker, request.network);

    // The lease the worker holds comes back, prolonged: it resumes its unit.
    std::optional<std::pair<std::int64_t, std::int64_t>> held;
    UnitRange held_range;
    tx.first("SELECT l.id, u.id, u.range_begin, u.range_end FROM leases l JOIN units u ON u.id = l.unit_id "
             "WHERE l.worker_id = ? AND l.state = 'active' AND u.lease_id = l.id AND u.epoch = l.epoch "
             "AND u.lease_expires_ms > ? ORDER BY l.id DESC LIMIT 1 {FOR UPDATE OF u}",
             {worker, now}, [&](const SqlRow& r) {
                 held.emplace(r.int64(0), r.int64(1));
                 held_range = range_of(r.text(2), r.text(3));
             });
    if (held) {
        const std::int64_t expires = now + request.lease_timeout_ms;
        tx.exec("UPDATE leases SET heartbeat_ms = ?, expires_ms = ? WHERE id = ?", {now, expires, held->first});
        tx.exec("UPDATE units SET lease_expires_ms = ? WHERE id = ?", {expires, held->second});
        return granted(held->first, held_range);
    }

    // A lease of this worker that expired while nobody else took the unit: the same unit under a
    // new lease, so the worker resumes it from its checkpoint. From the worker's leases ({CROSS
    // JOIN} keeps that order on SQLite): from the units, it would pass every held one.
    std::optional<std::int64_t> unit;
    tx.first("SELECT u.id FROM leases l {CROSS JOIN} units u ON u.id = l.unit_id AND u.lease_id = l.id "
             "AND u.epoch = l.epoch JOIN campaigns c ON c.id = u.campaign_id "
             "WHERE l.worker_id = ? AND l.state = 'active' AND u.lease_expires_ms <= ? "
             "AND u.state IN ('open', 'pending') AND c.paused = FALSE ORDER BY u.lease_expires_ms DESC LIMIT 1 "
             "{FOR UPDATE OF u SKIP LOCKED}",
             {worker, now}, [&](const SqlRow& r) { unit = r.int64(0); });
    if (!unit) unit = claimable_unit(tx, worker, now, request.refused_hold_ms);
    if (!unit) {
        // Where several transactions could make units at once, one at a time does: the others
        // wait here the moment it takes, then find its units (each statement sees what has been
        // committed).
        if (!tx.dialect().advisory_lock.empty()) {
            tx.exec(tx.dialect().advisory_lock, {kFrontierLock});
            unit = claimable_unit(tx, worker, now, request.refused_hold_ms);
        }
        if (!unit && extend_frontier(tx)) unit = claimable_unit(tx, worker, now, request.refused_hold_ms);
    }
    if (unit) return grant(tx, *unit, request, worker, now);

    // Nothing for this worker: work remains (units others hold or must copy, paused campaigns, no
    // campaign yet) or every campaign is settled. Set-aside units keep a campaign from
    // completing: they wait for the operator.
    bool any = false, running = false, paused = false, set_aside = false;
    tx.first("SELECT EXISTS (SELECT 1 FROM campaigns), "
             "EXISTS (SELECT 1 FROM campaigns c WHERE c.paused = FALSE AND (c.exhausted = FALSE OR EXISTS (SELECT 1 "
             "FROM units u WHERE u.campaign_id = c.id AND u.state IN ('open', 'pending')))), "
             "EXISTS (SELECT 1 FROM campaigns c WHERE c.paused = TRUE AND (c.exhausted = FALSE OR EXISTS (SELECT 1 "
             "FROM units u WHERE u.campaign_id = c.id AND u.state IN ('open', 'pending')))), "
             "EXISTS (SELECT 1 FROM units WHERE state = 'set_aside')",
             {}, [&](const SqlRow& r) {
                 any = r.boolean(0);
                 running = r.boolean(1);
                 paused = r.boolean(2);
                 set_aside = r.boolean(3);
             });
    return idle_claim(any, running, paused, set_aside, request.set_aside_settles);
}

}  // namespace pelorin::server::store_operations
