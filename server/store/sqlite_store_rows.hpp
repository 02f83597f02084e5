#pragma once
// Pieces the SQLite engine's source files share: weighing a unit's results again inside a
// transaction (the values read from rows are the engines' common stored_values.hpp).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/store/lease_standing.hpp"
#include "server/store/sqlite_db.hpp"
#include "server/store/stored_values.hpp"

namespace pelorin::server::sqlite_rows {

// Weighs every standing result of the unit (weigh_unit), writes the outcome to the results,
// the unit and the faulty workers, and returns it. Called inside a write transaction.
// When it outvotes a worker and reach_back holds, that worker's results validated without a
// copy since its last confirmed one are reopened for a copy.
// every_refusal_counts: new workers' refusals count toward setting the unit aside too.
Reweighed reweigh_unit(SqliteDb& db, std::int64_t unit_id, std::int64_t now, unsigned set_aside_after,
                       bool reach_back = true, bool every_refusal_counts = false);

// The live leases, soonest to expire first: all, or the one lease, or the one worker's (a
// number, 0 for any).
std::vector<LeaseFigures> live_leases(SqliteDb& db, std::int64_t now, std::int64_t lease, std::int64_t worker);

// Remembers that the worker was seen on the network (nothing for an empty key).
void note_network(SqliteDb& db, std::int64_t worker, const std::string& network);

// The unit's checksums once its recomputation has ended, and a result put to wait for them
// (the unit's recomputation begun when it is not yet). Inside a write transaction.
std::optional<Checksums> recomputed_checksums(SqliteDb& db, std::int64_t unit_id);
void wait_for_checksums(SqliteDb& db, std::int64_t unit_id, std::int64_t result_id, const Checksums& given,
                        std::int64_t now);

// The columns of a worker's figures, "SELECT ... FROM workers w " for a WHERE or ORDER to
// follow, and the figures of its row.
std::string worker_columns();
WorkerFigures worker_figures(SqliteStatement& s);

}  // namespace pelorin::server::sqlite_rows
