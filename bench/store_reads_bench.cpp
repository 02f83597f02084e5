// What the campaign server's reads and its claim cost on a large campaign: a SQLite database
// of UNITS units (10^7 for the README's figures), nearly all validated with a result each
// from one of a thousand workers over the last week, LEASED units held by live leases ahead of
// a few free ones, then each read through the API as clients make it (the page's stats, the
// operator's view, /metrics) and the claim of a free unit past the held ones. Each read is
// timed the first time and then as the median of the next five: the first pays the database,
// the later ones the caches meant for many visitors.
//
//   store_reads_bench [UNITS] [LEASED]     (defaults 1000000 and 10000)
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "server/api.hpp"
#include "server/metrics.hpp"
#include "server/server_policy.hpp"
#include "server/store/bound_text.hpp"
#include "server/store/sqlite_db.hpp"
#include "server/store/sqlite_store.hpp"

namespace {

using namespace pelorin::server;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kUnitSize = 1u << 20;
constexpr std::int64_t kWorkers = 1000;  // those whose results the campaign holds
constexpr std::int64_t kIdleWorkers = 16;  // holding nothing: they claim
constexpr int kFreeUnits = 4;
constexpr std::int64_t kWeekMs = 7 * 86'400'000LL;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

std::string bound(std::uint64_t value) { return bound_text(pelorin::U128{value, 0}); }

// The campaign's units, workers, leases and results written straight into the file: through
// the store's own calls, ten million units would take hours.
void fill(const std::filesystem::path& file, std::int64_t units, std::int64_t leased) {
    SqliteDb db(file);
    SqliteTransaction tx(db);
    const std::int64_t now = db.now_ms();
    db.prepare("UPDATE campaigns SET next_begin = ? WHERE name = 'bench'")
        .bind(bound(static_cast<std::uint64_t>(units) * kUnitSize))
        .run();
    // Each leased unit is held by a worker of its own (a worker holds one lease), then come
    // the idle ones.
    const std::int64_t workers = std::max(kWorkers, leased) + kIdleWorkers;
    for (std::int64_t w = 1; w <= workers; ++w)
        db.prepare("INSERT INTO workers (id, client_id, token_hash, nickname, hardware_hash, build_hash, address, "
                   "registered_ms, last_seen_ms) VALUES (?, '', ?, 'Anonymous', ?, 'b', '127.0.0.1', ?, ?)")
            .bind(w, "token-" + std::to_string(w), "hardware-" + std::to_string(w), now - kWeekMs, now - (w % 7200) * 1000)
            .run();
    const std::int64_t validated = units - leased - kFreeUnits;
    for (std::int64_t u = 0; u < units; ++u) {
        const std::uint64_t begin = static_cast<std::uint64_t>(u) * kUnitSize;
        const std::int64_t id = u + 1;
        const std::int64_t worker = u < validated ? u % kWorkers + 1 : u - validated + 1;
        db.prepare("INSERT INTO units (id, campaign_id, range_begin, range_end) VALUES (?, 1, ?, ?)")
            .bind(id, bound(begin), bound(begin + kUnitSize))
            .run();
        if (u >= validated + leased) continue;
        const std::int64_t leased_ms = u < validated ? now - kWeekMs + (kWeekMs * u) / std::max<std::int64_t>(validated, 1) : now;
        db.prepare("INSERT INTO leases (id, unit_id, worker_id, epoch, proof_hash, starts_per_second, leased_ms, "
                   "heartbeat_ms, expires_ms, state) VALUES (?, ?, ?, 1, 'h', 1e9, ?, ?, ?, ?)")
            .bind(id, id, worker, leased_ms, leased_ms, leased_ms + 600'000, u < validated ? "completed" : "active")
            .run();
        if (u < validated) {
            db.prepare("INSERT INTO results (id, unit_id, lease_id, worker_id, received_ms, body, record, comparable, "
                       "status, needs_confirmation, audit, copied) VALUES (?, ?, ?, ?, ?, '{}', '{}', 'c', "
                       "'validated', 0, 'accepted', 1)")
                .bind(id, id, id, worker, leased_ms + 1000)
                .run();
            db.prepare("UPDATE units SET state = 'validated', canonical_result_id = ?, validated_ms = ?, epoch = 1 "
                       "WHERE id = ?")
                .bind(id, leased_ms + 1000, id)
                .run();
        } else {
            db.prepare("UPDATE units SET epoch = 1, lease_id = ?, lease_worker_id = ?, lease_expires_ms = ? WHERE id = ?")
                .bind(id, worker, now + 3'600'000, id)
                .run();
        }
    }
    tx.commit();
    db.exec("ANALYZE");
}

struct Timing {
    double first_ms = 0;
    double then_ms = 0;  // the median of the next five
};

Timing time_call(const std::function<void()>& call) {
    Timing t;
    auto t0 = Clock::now();
    call();
    t.first_ms = ms_since(t0);
    std::vector<double> then;
    for (int i = 0; i < 5; ++i) {
        t0 = Clock::now();
        call();
        then.push_back(ms_since(t0));
    }
    std::sort(then.begin(), then.end());
    t.then_ms = then[2];
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    const std::int64_t units = argc > 1 ? std::atoll(argv[1]) : 1'000'000;
    const std::int64_t leased = argc > 2 ? std::atoll(argv[2]) : 10'000;
    if (units < leased + kFreeUnits + 1 || leased < 0) {
        std::fprintf(stderr, "usage: store_reads_bench [UNITS] [LEASED], with UNITS > LEASED + %d\n", kFreeUnits);
        return 2;
    }
    const auto folder = std::filesystem::temp_directory_path() / "pelorin-store-reads-bench";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const auto file = folder / "coordinator.db";

    auto t0 = Clock::now();
    {
        SqliteStore store(file);
        store.add_campaign(CampaignDefinition{"bench", pelorin::UnitRange{pelorin::U128{}, pelorin::U128{}, true}, kUnitSize});
    }
    fill(file, units, leased);
    std::printf("%lld units (%lld leased) written in %.1f s, %.0f MB\n", static_cast<long long>(units),
                static_cast<long long>(leased), ms_since(t0) / 1000,
                static_cast<double>(std::filesystem::file_size(file)) / 1e6);

    SqliteStore store(file);
    Metrics metrics;
    ServerPolicy policy;
    policy.trust.recompute_budget_cores = 0;  // no background thread beside the reads
    Api api(store, policy, metrics, false);
    const auto get = [&](const std::string& path, const std::string& query, bool operator_port) {
        ApiRequest request;
        request.method = "GET";
        request.path = path;
        request.address = "127.0.0.1";
        request.operator_port = operator_port;
        if (!query.empty()) {
            const std::size_t eq = query.find('=');
            request.query = {{query.substr(0, eq), query.substr(eq + 1)}};
        }
        const ApiReply reply = api.handle(request);
        if (reply.status != 200) {
            std::fprintf(stderr, "%s?%s: %d %s\n", path.c_str(), query.c_str(), reply.status, reply.body.c_str());
            std::exit(1);
        }
    };
    struct Read {
        const char* name;
        std::function<void()> call;
    };
    // The idle workers, each of whom claims once.
    std::vector<std::string> claimers;
    for (std::int64_t w = std::max(kWorkers, leased) + 1; w <= std::max(kWorkers, leased) + kIdleWorkers; ++w)
        claimers.push_back("w-" + std::to_string(w));
    std::size_t claimed = 0;
    const std::vector<Read> reads = {
        {"GET /api/v1/stats/summary", [&] { get("/api/v1/stats/summary", "", false); }},
        {"GET /api/v1/stats/campaign", [&] { get("/api/v1/stats/campaign", "campaign=bench", false); }},
        {"GET /api/v1/stats/operator", [&] { get("/api/v1/stats/operator", "", true); }},
        {"GET /metrics", [&] { get("/metrics", "", true); }},
        // Each claim by another worker, so that each is a new lease past the held ones.
        {"claim a free unit", [&] {
             const ClaimRequest request{
                 .worker_id = claimers.at(claimed++), .starts_per_second = 1e9, .proof_hash = "h", .lease_timeout_ms = 600'000};
             if (store.claim_unit(request).kind != ClaimOutcome::Kind::granted) {
                 std::fprintf(stderr, "the claim found no unit\n");
                 std::exit(1);
             }
         }},
    };
    std::printf("%-28s %12s %12s\n", "read", "first ms", "then ms");
    for (const Read& read : reads) {
        const Timing t = time_call(read.call);
        std::printf("%-28s %12.2f %12.2f\n", read.name, t.first_ms, t.then_ms);
    }
    std::filesystem::remove_all(folder);
    return 0;
}
