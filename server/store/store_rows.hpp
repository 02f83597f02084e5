#pragma once
// Pieces the store's operations share on every engine, inside the operation's transaction:
// weighing a unit's results again, the live leases, a worker's network noted, a unit's
// recomputed checksums and a result put to wait for them, the unit's row lock, and a worker's
// figures.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/store/lease_standing.hpp"
#include "server/store/sql_transaction.hpp"
#include "server/store/stored_values.hpp"

namespace pelorin::server::store_rows {

// Where rows are locked: locks the unit's row (FOR UPDATE). Every change to a unit's results is
// made under it. Nothing to do on an engine whose writes run one at a time.
void lock_unit(SqlTransaction& tx, std::int64_t unit_id);

// Where rows are locked: locks the row of the lease's unit and returns false for an unknown
// lease. Heartbeat and complete take it before they read, so what they read is what they
// change, and a claim meanwhile skips the unit. Elsewhere true without a statement.
bool lock_unit_of_lease(SqlTransaction& tx, std::int64_t lease);

// Weighs every standing result of the (locked) unit with weigh_unit, writes the outcome to the
// results, the unit and the faulty workers, and returns it.
// When it outvotes a worker and reach_back holds, that worker's results validated without a
// copy since its last confirmed one are reopened for a copy.
// every_refusal_counts: new workers' refusals count toward setting the unit aside too.
Reweighed reweigh_unit(SqlTransaction& tx, std::int64_t unit_id, std::int64_t now, unsigned set_aside_after,
                       bool reach_back = true, bool every_refusal_counts = false);

// The live leases, soonest to expire first: all, or the one lease, or the one worker's (a
// number, 0 for any).
std::vector<LeaseFigures> live_leases(SqlReader& tx, std::int64_t now, std::int64_t lease, std::int64_t worker);

// Remembers that the worker was seen on the network (nothing for an empty key).
void note_network(SqlTransaction& tx, std::int64_t worker, std::string_view network);

// The (locked) unit's checksums once its recomputation has ended, and a result put to wait for
// them (the unit's recomputation begun when it is not yet).
std::optional<Checksums> recomputed_checksums(SqlReader& tx, std::int64_t unit_id);
void wait_for_checksums(SqlTransaction& tx, std::int64_t unit_id, std::int64_t result_id, const Checksums& given,
                        std::int64_t now);

// Workers' figures as status() gives them, of the rows `where` (a condition on w) chooses with
// `values`, in `order` (on w), at most `limit` (none when negative).
std::vector<WorkerFigures> workers(SqlReader& tx, std::string_view where, const SqlValues& values,
                                   std::string_view order, int limit = -1);

}  // namespace pelorin::server::store_rows
