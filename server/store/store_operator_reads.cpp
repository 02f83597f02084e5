// The operator's reads on every engine: status figures (the campaigns alone also feed the page's
// summary and the metrics), workers, the export of validated units and the whole snapshot.
#include "server/store/bound_text.hpp"
#include "server/store/hourly_activity.hpp"
#include "server/store/ids.hpp"
#include "server/store/store_limits.hpp"
#include "server/store/store_operations.hpp"
#include "server/store/store_rows.hpp"
#include "server/store/wide_math.hpp"
#include "wideint/decimal.hpp"

namespace pelorin::server::store_operations {
namespace {

// 'leased' never comes from a stored state: the queries below produce it when a lease has not yet
// expired; any other text goes to stored_state.
UnitState shown_state(const std::string& shown) {
    return shown == "leased" ? UnitState::leased : stored_state(shown);
}

void count_units(SqlReader& tx, std::int64_t campaign, std::int64_t now, UnitCounts& counts) {
    // A unit whose lease expires after now is counted as leased whatever its stored state, so each
    // unit falls in exactly one group. A state with no units yields no row and leaves its counter
    // as it was, and a state not named below is not counted.
    tx.each("SELECT CASE WHEN lease_expires_ms > ? THEN 'leased' ELSE state END AS shown, COUNT(*) FROM units "
            "WHERE campaign_id = ? GROUP BY shown",
            {now, campaign}, [&](const SqlRow& s) {
                const std::string state = s.text(0);
                const std::int64_t n = s.int64(1);
                if (state == "open") counts.open = n;
                else if (state == "leased") counts.leased = n;
                else if (state == "pending") counts.pending = n;
                else if (state == "validated") counts.validated = n;
                else if (state == "set_aside") counts.set_aside = n;
            });
}

// c: id, name, range_begin, range_end, unit_size, next_begin, exhausted, paused.
CampaignFigures campaign_figures(SqlReader& tx, const SqlRow& c, std::int64_t now) {
    const std::int64_t id = c.int64(0);
    const std::string range_end = c.text(3);
    CampaignFigures f;
    f.name = c.text(1);
    f.range = range_of(c.text(2), range_end);
    f.unit_size = parse_unit_size(c.text(4));
    f.paused = c.boolean(7);
    // For an exhausted campaign the frontier is its range end.
    const std::string frontier = c.boolean(6) ? range_end : c.text(5);
    count_units(tx, id, now, f.units);
    // The total is worked out from the range and the unit size, so it includes units the frontier
    // has not made yet.
    f.units_total = units_in(f.range, f.unit_size);

    // Every unit but the campaign's last has the full size.
    tx.first("SELECT CASE WHEN lease_expires_ms > ? THEN 'leased' ELSE state END FROM units WHERE campaign_id = ? "
             "AND range_end = ?",
             {now, id, range_end}, [&](const SqlRow& last) { f.last_unit_state = shown_state(last.text(0)); });
    // Computed from f after the counts and the last unit's state are set, so it must stay below
    // them.
    f.starts_validated = starts_by_state(f).validated;

    // The lowest start not in a validated unit: an unsettled unit's, else the frontier.
    std::string below = frontier;
    // Only an unsettled unit's begin can lower the figure: with [0,10) validated, [10,20) pending
    // and the frontier at 20, below becomes 10; with every unit validated MIN is null and below
    // stays at the frontier.
    tx.first("SELECT MIN(range_begin) FROM units WHERE campaign_id = ? AND state <> 'validated'", {id},
             [&](const SqlRow& low) {
                 if (!low.is_null(0) && !(frontier < low.text(0))) below = low.text(0);
             });
    const StoredBound b = bound_from_text(below);
    // The flag carries an end of 2^128, which the value alone cannot hold.
    f.validated_below = end_to_decimal(b.value, b.is_2_128);

    std::int64_t last_units = 0;
    // Counts the units validated within the window and how many of those are the campaign's last
    // unit (at most one), so the starts can give that one its own, possibly smaller, size.
    tx.first("SELECT COUNT(*), SUM(CASE WHEN range_end = ? THEN 1 ELSE 0 END) FROM units WHERE campaign_id = ? "
             "AND state = 'validated' AND validated_ms > ?",
             {range_end, id, now - kThroughputWindowMs}, [&](const SqlRow& hour) {
                 f.units_validated_last_hour = hour.int64(0);
                 last_units = hour.int64(1);
             });
    f.starts_validated_last_hour = starts_in_units(f.units_validated_last_hour, f.unit_size,
                                                   last_units > 0 ? last_unit_size(f.range, f.unit_size) : 0);
    // The earliest start of any lease that sent a heartbeat within the window; when there is none,
    // running_ms_last_hour keeps its earlier value.
    tx.first("SELECT MIN(l.leased_ms) FROM leases l JOIN units u ON u.id = l.unit_id WHERE u.campaign_id = ? "
             "AND l.heartbeat_ms >= ?",
             {id, now - kThroughputWindowMs}, [&](const SqlRow& running) {
                 if (!running.is_null(0)) f.running_ms_last_hour = running_time(running.int64(0), now);
             });
    return f;
}

}  // namespace

StatusFigures campaign_status(SqlReader& tx) {
    StatusFigures out;
    out.now_ms = tx.now_ms();
    // Every campaign is measured with the same now, and each one's queries run inside this loop on
    // the same reader.
    tx.each("SELECT id, name, range_begin, range_end, unit_size, next_begin, exhausted, paused FROM campaigns ORDER BY id",
            {}, [&](const SqlRow& c) { out.campaigns.push_back(campaign_figures(tx, c, out.now_ms)); });
    // Active means seen within the throughput window.
    tx.first("SELECT COUNT(*) FROM workers WHERE last_seen_ms > ?", {out.now_ms - kThroughputWindowMs},
             [&](const SqlRow& n) { out.active_worker_count = n.int64(0); });
    return out;
}

StatusFigures status(SqlReader& tx) {
    StatusFigures out = campaign_status(tx);
    out.active_workers = store_rows::workers(tx, "w.last_seen_ms > ?", {out.now_ms - kThroughputWindowMs}, "w.id");
    // 0 for both the lease and the worker, so every live lease is listed.
    out.leases = store_rows::live_leases(tx, out.now_ms, 0, 0);
    return out;
}

// An empty filter: every worker, in id order.
std::vector<WorkerFigures> workers(SqlReader& tx) { return store_rows::workers(tx, "", {}, "w.id"); }

void export_validated(SqlReader& tx, const std::function<void(const ExportRow&)>& row) {
    // Only validated units, each joined to its canonical result, in campaign and range order; rows
    // go to the callback one at a time instead of into a list.
    tx.each("SELECT c.name, u.range_begin, u.range_end, r.worker_id, u.validated_ms, r.record FROM units u "
            "JOIN campaigns c ON c.id = u.campaign_id JOIN results r ON r.id = u.canonical_result_id "
            "WHERE u.state = 'validated' ORDER BY c.id, u.range_begin",
            {}, [&](const SqlRow& s) {
                row(ExportRow{s.text(0), range_of(s.text(1), s.text(2)), worker_name(s.int64(3)), s.int64(4), s.text(5)});
            });
}

StoreSnapshot snapshot(SqlReader& tx) {
    const std::int64_t now = tx.now_ms();
    StoreSnapshot out;
    // One more than the highest lease id, so 1 when there are no leases.
    tx.first("SELECT COALESCE(MAX(id), 0) + 1 FROM leases", {},
             [&](const SqlRow& next) { out.next_lease_number = next.int64(0); });
    tx.each("SELECT id, name, range_begin, range_end, unit_size, paused, next_begin, exhausted FROM campaigns ORDER BY id",
            {}, [&](const SqlRow& c) {
                CampaignView view;
                view.name = c.text(1);
                view.range = range_of(c.text(2), c.text(3));
                view.unit_size = parse_unit_size(c.text(4));
                view.paused = c.boolean(5);
                view.next_begin = bound_from_text(c.text(6)).value;
                view.exhausted = c.boolean(7);
                // Units in range order; each unit's index is its position in this order.
                tx.each("SELECT id, range_begin, range_end, CASE WHEN lease_expires_ms > ? THEN 'leased' ELSE state END, "
                        "lease_id FROM units WHERE campaign_id = ? ORDER BY range_begin",
                        {now, c.int64(0)}, [&](const SqlRow& u) {
                            UnitView unit;
                            unit.index = view.units.size();
                            unit.range = range_of(u.text(1), u.text(2));
                            unit.state = shown_state(u.text(3));
                            const std::int64_t current = u.int64(4);
                            const std::int64_t unit_id = u.int64(0);
                            tx.each("SELECT id, worker_id, state, proof_hash, starts_per_second, progress, leased_ms, "
                                    "heartbeat_ms, expires_ms FROM leases WHERE unit_id = ? ORDER BY id",
                                    {unit_id}, [&](const SqlRow& l) {
                                        LeaseView lease;
                                        lease.lease_id = lease_name(l.int64(0));
                                        lease.worker_id = worker_name(l.int64(1));
                                        const std::string state = l.text(2);
                                        // A lease shows as active only while it is stored active,
                                        // is still the unit's current lease and has not expired;
                                        // completed stays completed, and anything else, for
                                        // example an active lease another lease has replaced,
                                        // shows as expired.
                                        const bool live = state == "active" && l.int64(0) == current && l.int64(8) > now;
                                        lease.state = state == "completed" ? "completed" : live ? "active" : "expired";
                                        lease.proof_hash = l.text(3);
                                        lease.starts_per_second = l.real(4);
                                        lease.progress = l.text(5);
                                        lease.leased_ms = l.int64(6);
                                        lease.heartbeat_ms = l.int64(7);
                                        unit.leases.push_back(std::move(lease));
                                    });
                            // Results in id order, so in the order they were received.
                            tx.each("SELECT lease_id, worker_id, status, audit, reason, received_ms, body FROM results "
                                    "WHERE unit_id = ? ORDER BY id",
                                    {unit_id}, [&](const SqlRow& r) {
                                        unit.results.push_back(ResultView{lease_name(r.int64(0)), worker_name(r.int64(1)),
                                                                          result_status_from(r.text(2)), r.text(3),
                                                                          r.text(4), r.int64(5), r.text(6)});
                                    });
                            view.units.push_back(std::move(unit));
                        });
                out.campaigns.push_back(std::move(view));
            });
    return out;
}

}  // namespace pelorin::server::store_operations
