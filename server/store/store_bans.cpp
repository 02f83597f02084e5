// Bans on every engine: a worker banned (its units in progress back to the pool at once), bans
// of machines and networks, leases released by the operator.
#include "server/store/ids.hpp"
#include "server/store/store_operations.hpp"
#include "server/store/store_rows.hpp"

namespace pelorin::server::store_operations {

bool set_worker_banned(SqlTransaction& tx, std::int64_t worker, bool banned, const std::string& reason) {
    if (tx.exec("UPDATE workers SET banned = ?, ban_reason = ? WHERE id = ?",
                {banned, banned ? std::string_view(reason) : std::string_view(), worker}) == 0)
        return false;
    if (banned) {
        // Its units in progress go back to the pool at once.
        tx.exec("UPDATE leases SET state = 'released' WHERE worker_id = ? AND state = 'active'", {worker});
        tx.exec("UPDATE units SET lease_id = NULL, lease_worker_id = NULL, lease_expires_ms = NULL "
                "WHERE lease_worker_id = ?",
                {worker});
    }
    return true;
}

std::vector<Ban> bans(SqlReader& tx) {
    std::vector<Ban> out;
    tx.each("SELECT kind, value, reason, banned_ms FROM bans ORDER BY kind DESC, banned_ms, value", {},
            [&](const SqlRow& s) {
                out.push_back(Ban{s.text(0) == "hardware" ? Ban::Kind::hardware : Ban::Kind::network, s.text(1),
                                  s.text(2), s.int64(3)});
            });
    return out;
}

bool set_ban(SqlTransaction& tx, const Ban& ban, bool banned) {
    const std::string_view kind = ban.kind == Ban::Kind::hardware ? "hardware" : "network";
    if (banned)
        return tx.exec("INSERT INTO bans (kind, value, reason, banned_ms) VALUES (?, ?, ?, {NOW_MS}) "
                       "ON CONFLICT (kind, value) DO UPDATE SET reason = excluded.reason",
                       {kind, ban.value, ban.reason}) > 0;
    return tx.exec("DELETE FROM bans WHERE kind = ? AND value = ?", {kind, ban.value}) > 0;
}

std::optional<std::vector<LeaseFigures>> release_leases(SqlTransaction& tx, std::int64_t lease, std::int64_t worker) {
    bool known = false;
    tx.first("SELECT (?1 = 0 OR EXISTS (SELECT 1 FROM leases WHERE id = ?1)) "
             "AND (?2 = 0 OR EXISTS (SELECT 1 FROM workers WHERE id = ?2))",
             {lease, worker}, [&](const SqlRow& r) { known = r.boolean(0); });
    if (!known) return std::nullopt;
    const std::int64_t now = tx.now_ms();
    std::vector<LeaseFigures> released = store_rows::live_leases(tx, now, lease, worker);
    // Expired now rather than ended: the unit is free for the next worker that asks, and the old
    // holder's result, should it still come, is judged as any late one.
    for (const LeaseFigures& l : released) {
        const std::int64_t id = *lease_number(l.lease_id);
        tx.exec("UPDATE leases SET expires_ms = ?1 WHERE id = ?2", {now, id});
        tx.exec("UPDATE units SET lease_expires_ms = ?1 WHERE lease_id = ?2", {now, id});
    }
    return released;
}

}  // namespace pelorin::server::store_operations
