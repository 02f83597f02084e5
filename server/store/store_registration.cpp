// Registration on every engine: challenges, workers registered (a known client keeps its worker
// id and gets the new token), found by their token's hash, their benchmark and names.
#include "server/store/ids.hpp"
#include "server/store/store_operations.hpp"
#include "server/store/store_rows.hpp"

namespace pelorin::server::store_operations {

void add_challenge(SqlTransaction& tx, const Challenge& challenge, std::int64_t lifetime_ms, std::int64_t max_open) {
    const std::int64_t now = tx.now_ms();
    tx.exec("DELETE FROM challenges WHERE expires_ms <= ?", {now});
    tx.exec("INSERT INTO challenges (id, nonce, difficulty_bits, created_ms, expires_ms) VALUES (?, ?, ?, ?, ?)",
            {challenge.id, challenge.nonce, std::int64_t{challenge.difficulty_bits}, now, now + lifetime_ms});
    tx.exec("DELETE FROM challenges WHERE id IN (SELECT id FROM challenges ORDER BY created_ms, id "
            "LIMIT {GREATEST}(0, (SELECT COUNT(*) FROM challenges) - ?))",
            {max_open});
}

std::optional<Challenge> find_challenge(SqlReader& tx, const std::string& id) {
    std::optional<Challenge> out;
    tx.first("SELECT nonce, difficulty_bits FROM challenges WHERE id = ? AND expires_ms > ?", {id, tx.now_ms()},
             [&](const SqlRow& r) { out = Challenge{id, r.text(0), static_cast<unsigned>(r.int64(1))}; });
    return out;
}

std::optional<std::string> register_worker(SqlTransaction& tx, const Registration& r) {
    const std::int64_t now = tx.now_ms();
    // Deleting the challenge is what uses it up: of two registrations with one challenge, the
    // second finds nothing to delete (where rows are locked, after waiting for the first's lock).
    if (tx.exec("DELETE FROM challenges WHERE id = ? AND expires_ms > ?", {r.challenge_id, now}) == 0)
        return std::nullopt;
    // A known client keeps its worker id and gets the new token.
    const char* sql =
        r.client_id_hash.empty()
            ? "INSERT INTO workers (client_id, token_hash, nickname, hardware_hash, build_hash, address, "
              "registered_ms, last_seen_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7) RETURNING id"
            : "INSERT INTO workers (client_id, token_hash, nickname, hardware_hash, build_hash, address, "
              "registered_ms, last_seen_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7) "
              "ON CONFLICT (client_id) WHERE client_id <> '' DO UPDATE SET token_hash = excluded.token_hash, "
              "nickname = excluded.nickname, hardware_hash = excluded.hardware_hash, "
              "build_hash = excluded.build_hash, address = excluded.address, last_seen_ms = excluded.last_seen_ms "
              "RETURNING id";
    std::int64_t worker = 0;
    tx.first(sql, {r.client_id_hash, r.token_hash, r.nickname, r.hardware_hash, r.build_hash, r.address, now},
             [&](const SqlRow& w) { worker = w.int64(0); });
    store_rows::note_network(tx, worker, r.network);
    return worker_name(worker);
}

std::optional<WorkerAuth> worker_by_token_hash(SqlReader& tx, const std::string& token_hash) {
    std::optional<WorkerAuth> out;
    tx.first("SELECT id, banned FROM workers WHERE token_hash = ?", {token_hash},
             [&](const SqlRow& r) { out = WorkerAuth{worker_name(r.int64(0)), r.boolean(1)}; });
    return out;
}

void record_benchmark(SqlTransaction& tx, std::int64_t worker, const Benchmark& b) {
    const std::int64_t now = tx.now_ms();
    tx.exec("UPDATE workers SET benchmark_backend = ?1, benchmark_build_hash = ?2, benchmark_profile = ?3, "
            "benchmark_rate = ?4, benchmark_ms = ?5, last_seen_ms = ?5 WHERE id = ?6",
            {b.backend, b.build_hash, b.profile, b.starts_per_second, now, worker});
}

NamesOutcome set_worker_names(SqlTransaction& tx, std::int64_t worker, const WorkerNames& names,
                              std::int64_t min_interval_ms) {
    NamesOutcome out;
    const std::int64_t now = tx.now_ms();
    // Where rows are locked, the row lock makes two changes at once take turns, so the interval
    // holds between them.
    std::optional<std::string> nickname, team;
    std::int64_t changed_ms = 0;
    tx.first("SELECT nickname, team, names_changed_ms FROM workers WHERE id = ? {FOR UPDATE}", {worker},
             [&](const SqlRow& r) {
                 nickname = r.text(0);
                 team = r.text(1);
                 changed_ms = r.int64(2);
             });
    if (!nickname) return out;
    out.nickname = names.nickname.value_or(*nickname);
    out.team = names.team.value_or(*team);
    if (out.nickname == *nickname && out.team == *team) {
        out.kind = NamesOutcome::Kind::unchanged;
        return out;
    }
    if (changed_ms != 0 && now - changed_ms < min_interval_ms) {
        out.kind = NamesOutcome::Kind::too_soon;
        out.wait_ms = changed_ms + min_interval_ms - now;
        out.nickname = *nickname;
        out.team = *team;
        return out;
    }
    tx.exec("UPDATE workers SET nickname = ?1, team = ?2, names_changed_ms = ?3, last_seen_ms = ?3 WHERE id = ?4",
            {out.nickname, out.team, now, worker});
    out.kind = NamesOutcome::Kind::changed;
    return out;
}

}  // namespace pelorin::server::store_operations
