// Recomputation in spans on every engine: the next unit to advance (skipping one another
// transaction holds, where rows are locked), a span added under the unit's row lock (and the
// waiting results judged when it ends the unit), the backlog.
#include <stdexcept>

#include "server/store/checksum_waits.hpp"
#include "server/store/store_operations.hpp"
#include "server/store/store_rows.hpp"

namespace pelorin::server::store_operations {

// Picks the unfinished recomputation whose hold has lapsed and that was advanced least recently,
// with ties broken by unit id, then holds it for hold_ms so other callers pass over it. Returns
// empty when no unit is due.
std::optional<RecomputeJob> claim_recomputation(SqlTransaction& tx, std::int64_t hold_ms) {
    const std::int64_t now = tx.now_ms();
    std::optional<RecomputeJob> job;
    // Where rows are locked, SKIP LOCKED lets a second instance take the next due unit instead of
    // waiting on one that another transaction is claiming.
    tx.first("SELECT r.unit_id, u.range_begin, u.range_end, r.done, r.checksum_sum, r.checksum_xor FROM recomputations r "
             "JOIN units u ON u.id = r.unit_id WHERE r.finished = FALSE AND r.held_until_ms <= ? "
             "ORDER BY r.last_span_ms, r.unit_id LIMIT 1 {FOR UPDATE OF r SKIP LOCKED}",
             {now}, [&](const SqlRow& r) {
                 job.emplace();
                 job->unit = r.int64(0);
                 job->range = range_of(r.text(1), r.text(2));
                 job->done = stored_u64(r.text(3), "recomputation progress");
                 job->so_far = Checksums{stored_u64(r.text(4), "checksum"), stored_u64(r.text(5), "checksum")};
             });
    // The hold is written only when a row was found. For example, with now 1000 and hold_ms 30000,
    // held_until_ms becomes 31000, so no claim returns this unit before then unless
    // record_recomputation resets the hold to 0.
    if (job) tx.exec("UPDATE recomputations SET held_until_ms = ? WHERE unit_id = ?", {now + hold_ms, job->unit});
    return job;
}

// Adds a span of `starts` to the claimed progress and checksums. The default outcome (not
// recorded) comes back when the unit is gone, the recomputation has finished, or its progress has
// moved past job.done.
SpanOutcome record_recomputation(SqlTransaction& tx, const RecomputeJob& job, std::uint64_t starts,
                                 const Checksums& span, unsigned set_aside_after) {
    const std::int64_t now = tx.now_ms();
    SpanOutcome out;
    // The unit's row first, as every change to a unit's results is made under it; then the
    // recomputation's, so two instances that computed the same span take turns and the second
    // finds it recorded.
    std::optional<UnitRange> range;
    tx.first("SELECT range_begin, range_end FROM units WHERE id = ? {FOR UPDATE}", {job.unit},
             [&](const SqlRow& u) { range = range_of(u.text(0), u.text(1)); });
    if (!range) return out;
    bool current = false;
    Checksums total;
    tx.first("SELECT done, checksum_sum, checksum_xor, finished FROM recomputations WHERE unit_id = ? {FOR UPDATE}",
             {job.unit}, [&](const SqlRow& r) {
                 // The job is current only while the stored progress still equals the progress at
                 // claim time. If job.done is 500 but 800 is stored, another instance already
                 // recorded this span, and this one is dropped.
                 current = !r.boolean(3) && stored_u64(r.text(0), "recomputation progress") == job.done;
                 // Sums are added as unsigned 64-bit values, so they wrap modulo 2^64. Xors are
                 // combined with ^, so the order of spans does not change either total.
                 total = Checksums{stored_u64(r.text(1), "checksum") + span.sum,
                                   stored_u64(r.text(2), "checksum") ^ span.xor_};
             });
    if (!current) return out;
    const std::uint64_t size = unit_size(*range);
    // A span must cover 1 to size - done starts. For example, with size 1000 and done 600, any
    // value from 1 to 400 is accepted.
    if (starts == 0 || starts > size - job.done) throw std::logic_error("a recomputed span runs past its unit");
    out.kind = SpanOutcome::Kind::recorded;
    // The span finishes the unit only when it reaches the end exactly, as in 600 + 400 == 1000.
    out.finished = job.done + starts == size;
    const std::string done_text = stored_u64_text(job.done + starts), sum = stored_u64_text(total.sum),
                      xor_ = stored_u64_text(total.xor_);
    // Setting held_until_ms to 0 frees the unit for an immediate claim of its next span. Setting
    // last_span_ms to now moves it behind the other units in claim order.
    tx.exec("UPDATE recomputations SET done = ?, checksum_sum = ?, checksum_xor = ?, finished = ?, held_until_ms = 0, "
            "last_span_ms = ? WHERE unit_id = ?",
            {done_text, sum, xor_, out.finished, now, job.unit});
    // Waiting results are judged only against the checksums of the whole unit, so nothing more
    // happens until the last span.
    if (!out.finished) return out;
    struct Waiting {
        std::int64_t result, worker;
        Checksums given;
    };
    std::vector<Waiting> waiting;
    // Only waits whose result is still pending are judged, in result id order.
    tx.each("SELECT w.result_id, r.worker_id, w.checksum_sum, w.checksum_xor FROM checksum_waits w "
            "JOIN results r ON r.id = w.result_id WHERE w.unit_id = ? AND r.status = 'pending' ORDER BY w.result_id",
            {job.unit}, [&](const SqlRow& w) {
                waiting.push_back(
                    {w.int64(0), w.int64(1), {stored_u64(w.text(2), "checksum"), stored_u64(w.text(3), "checksum")}});
            });
    // Every wait of the unit is removed, including those of results that are no longer pending,
    // because no further total will come for them.
    tx.exec("DELETE FROM checksum_waits WHERE unit_id = ?", {job.unit});
    for (const Waiting& r : waiting) {
        // An empty refusal means the given pair matches the recomputed total. Any other refusal
        // rejects the result with that reason and marks its worker at fault from now.
        const std::string refusal = checksum_refusal(r.given, total);
        if (refusal.empty()) {
            ++out.results_matched;
            continue;
        }
        ++out.results_refused;
        tx.exec("UPDATE results SET status = 'rejected', reason = ?, passed = FALSE, fault_ms = ? WHERE id = ?",
                {refusal, now, r.result});
        tx.exec("UPDATE workers SET last_fault_ms = ? WHERE id = ?", {now, r.worker});
    }
    // The unit is reweighed after the statuses change, so its state takes account of both the
    // matched pending results and the new rejections.
    store_rows::reweigh_unit(tx, job.unit, now, set_aside_after);
    return out;
}

// Counts pending results that still wait for checksums, and each unfinished recomputation together
// with the starts it has left.
RecomputeBacklog recompute_backlog(SqlReader& tx) {
    RecomputeBacklog out;
    tx.first("SELECT COUNT(*) FROM checksum_waits w JOIN results r ON r.id = w.result_id WHERE r.status = 'pending'", {},
             [&](const SqlRow& r) { out.results = r.int64(0); });
    tx.each("SELECT u.range_begin, u.range_end, r.done FROM recomputations r JOIN units u ON u.id = r.unit_id "
            "WHERE r.finished = FALSE",
            {}, [&](const SqlRow& u) {
                ++out.units;
                // Remaining starts are size minus done, accumulated as a double. For example, a
                // unit of size 1000 with 250 done adds 750.
                out.starts += static_cast<double>(unit_size(range_of(u.text(0), u.text(1))) -
                                                  stored_u64(u.text(2), "recomputation progress"));
            });
    return out;
}

}  // namespace pelorin::server::store_operations
