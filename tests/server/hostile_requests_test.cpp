// Hostile requests against the real server: oversized, slow, malformed, too many, and from
// unknown or banned workers. Each gets its status and {"error":...}, changes nothing, and the
// server goes on serving everyone else.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <thread>

#include "server/limits.hpp"
#include "tests/server/lease_calls.hpp"
#include "tests/server/raw_tls_client.hpp"
#include "tests/support/coordinator_process.hpp"

namespace pelorin::test_support {
namespace {

using nlohmann::json;

// Reads one unit count from the first campaign in "status --json". A missing key or non-integer
// value throws from at/get and fails the test, rather than reading as zero.
std::int64_t units_in_state(const CoordinatorProcess& c, const char* state) {
    return json::parse(c.command({"status", "--json"}).out).at("campaigns").at(0).at("units").at(state).get<std::int64_t>();
}

// Parses with exceptions off, so a body that is not JSON becomes a discarded value and yields
// false instead of throwing. Only an object whose single member is a string "error" passes.
bool is_error_object(const std::string& body) {
    const json doc = json::parse(body, nullptr, false);
    return doc.is_object() && doc.size() == 1 && doc.contains("error") && doc.at("error").is_string();
}

// The body cap is lowered to 4096 bytes so the 64 KiB proof_hash case must exceed it and get 413,
// while every other case body stays well under it.
TEST(HostileRequests, MalformedOversizedAndUnauthorisedRequestsChangeNothing) {
    CoordinatorProcess c;
    serve_campaign(c, {"--max-body-bytes", "4096"});
    const TestWorker w = register_test_worker(c);
    const std::string big(64 * 1024, ' ');
    // Each case pairs one request with the exact status it must get. An empty token means the call
    // carries no token, which is how the registration and "no token" cases are sent.
    const struct {
        const char* what;
        const char* method;
        std::string path;
        std::string body;
        std::string token;
        long status;
    } cases[] = {
        {"not JSON", "POST", "/api/v1/leases/acquire", "{\"starts_per_second\":", w.token, 400},
        {"an array", "POST", "/api/v1/leases/acquire", "[1]", w.token, 400},
        {"a member twice", "POST", "/api/v1/leases/acquire", R"({"proof_hash":"a","proof_hash":"b"})", w.token, 400},
        {"a member of the wrong type", "POST", "/api/v1/leases/acquire", R"({"starts_per_second":"fast"})", w.token, 400},
        {"too deep", "POST", "/api/v1/benchmarks", R"({"a":[[[[[[[[[[[[1]]]]]]]]]]]]})", w.token, 400},
        {"too large", "POST", "/api/v1/leases/acquire", "{\"proof_hash\":\"" + big + "\"}", w.token, 413},
        {"a long nickname", "POST", "/api/v1/workers/register",
         R"({"challenge_id":"c","solution":"1","nickname":")" + std::string(300, 'n') + "\"}", "", 400},
        {"no result object", "POST", "/api/v1/leases/lease-1/complete", R"({"result":"done"})", w.token, 400},
        {"an unknown token", "POST", "/api/v1/leases/acquire", kAcquireBody, "0123456789abcdef", 401},
        {"no token", "PUT", "/api/v1/leases/lease-1/heartbeat", R"({"progress":"1"})", "", 401},
        {"a bad progress", "PUT", "/api/v1/leases/lease-1/heartbeat", R"({"progress":"-1"})", w.token, 400},
        {"an unknown lease", "PUT", "/api/v1/leases/lease-77/heartbeat", R"({"progress":"1"})", w.token, 404},
        {"a wrong method", "GET", "/api/v1/leases/acquire", "", w.token, 405},
    };
    // Every case is sent even after a mismatch. Each reply must carry both the expected status and
    // a lone error object.
    for (const auto& k : cases) {
        const HttpsReply r = c.call(k.method, k.path, k.body, k.token);
        EXPECT_EQ(r.status, k.status) << k.what << ": " << r.body << r.error;
        EXPECT_TRUE(is_error_object(r.body)) << k.what << ": " << r.body;
    }
    // Checked after all cases: zero leased units shows no rejected acquire, malformed or
    // unauthorised, took a lease as a side effect.
    EXPECT_EQ(units_in_state(c, "leased"), 0) << "no bad request took a lease";
    // A 200 here shows the rejected requests left the real worker's token usable.
    EXPECT_EQ(c.call("POST", "/api/v1/leases/acquire", kAcquireBody, w.token).status, 200) << "the worker is still served";
}

TEST(HostileRequests, SlowClientsAreCutWhileOthersAreServed) {
    CoordinatorProcess c;
    // The 1 s read time-out bounds each wait for a byte, and the 3 s deadline bounds the whole
    // connection. A byte every 0.4 s passes the first but not the second.
    serve_campaign(c, {"--read-timeout", "1", "--connection-deadline", "3"});
    // A client that sends nothing after the handshake is cut by the read time-out.
    RawTlsClient silent(c.port(), c.ca_file());
    ASSERT_TRUE(silent.handshake_ok());
    // The 10 s wait in closed_within would also pass a slow cut, so elapsed time under 6 s is
    // checked separately.
    const auto silent_start = std::chrono::steady_clock::now();
    EXPECT_TRUE(silent.closed_within(10)) << "a silent client was not cut";
    EXPECT_LT(std::chrono::steady_clock::now() - silent_start, std::chrono::seconds(6));

    // One that trickles its request (a byte every 0.4 s, inside the read time-out) is cut by
    // the deadline; other clients are answered meanwhile.
    auto trickle = std::async(std::launch::async, [&] {
        RawTlsClient slow(c.port(), c.ca_file());
        // About 1080 bytes at 0.4 s each would take over seven minutes, far past the 3 s deadline,
        // so only a cut or the 20 s guard ends the loop early.
        const std::string request = "POST /api/v1/leases/acquire HTTP/1.1\r\nHost: localhost\r\nContent-Length: 1000\r\n\r\n" +
                                    std::string(1000, ' ');
        const auto start = std::chrono::steady_clock::now();
        for (char ch : request) {
            if (!slow.send(std::string(1, ch))) break;
            // closed_within also paces the sender: each byte waits up to 0.4 s for a close,
            // keeping the gap under the 1 s read time-out.
            if (slow.closed_within(0.4)) break;
            // If the server never cuts, this guard ends the loop near 20 s, and the returned time
            // then fails the 8 s bound below.
            if (std::chrono::steady_clock::now() - start > std::chrono::seconds(20)) break;
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    });
    // Five health checks, 200 ms apart, run while the trickler holds its connection, showing it
    // blocks no one else.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(c.call("GET", "/healthz").status, 200) << i;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    const double cut_after = trickle.get();
    // 2.5 s rather than 3 leaves slack for timer granularity; under 8 s shows the deadline, not
    // the guard, ended it.
    EXPECT_GE(cut_after, 2.5) << "cut before its deadline";
    EXPECT_LT(cut_after, 8.0) << "not cut by its deadline";
}

TEST(HostileRequests, TooManyRequestsGet429WithRetryAfter) {
    CoordinatorProcess c;
    // Registration rate 4: the two requests of register_test_worker plus the two challenges below
    // use it up, so the fifth is refused. Worker rate 3: three acquires use it up.
    serve_campaign(c, {"--register-rate", "4", "--worker-rate", "3"});
    const TestWorker w = register_test_worker(c);  // two registration requests
    EXPECT_EQ(c.call("GET", "/api/v1/register/challenge").status, 200);
    EXPECT_EQ(c.call("GET", "/api/v1/register/challenge").status, 200);
    const HttpsReply limited = c.call("GET", "/api/v1/register/challenge");
    EXPECT_EQ(limited.status, 429) << limited.body;
    EXPECT_TRUE(is_error_object(limited.body)) << limited.body;
    // An absent Retry-After is read as "0", so it fails the at-least-1 check instead of throwing
    // from stoi.
    EXPECT_GE(std::stoi(limited.retry_after.empty() ? "0" : limited.retry_after), 1) << "Retry-After: " << limited.retry_after;

    json lease;
    // Each reply replaces lease, so the heartbeat below names the last lease the worker actually
    // holds.
    for (int i = 0; i < 3; ++i) {
        const HttpsReply r = c.call("POST", "/api/v1/leases/acquire", kAcquireBody, w.token);
        ASSERT_EQ(r.status, 200) << i << ": " << r.body;
        lease = json::parse(r.body);
    }
    // The fourth worker call in the window is a heartbeat on a real lease, and it is still refused
    // with 429.
    const HttpsReply busy = c.call("PUT", "/api/v1/leases/" + lease.at("lease_id").get<std::string>() + "/heartbeat",
                                   R"({"progress":"1"})", w.token);
    EXPECT_EQ(busy.status, 429) << busy.body;
    EXPECT_FALSE(busy.retry_after.empty());
    // A completion is never limited: it ends work done.
    const HttpsReply done = c.call("POST", "/api/v1/leases/" + lease.at("lease_id").get<std::string>() + "/complete",
                                   R"({"result":{}})", w.token);
    // Only the status is checked: 200 shows the exhausted budget did not block the completion.
    // Whether the empty result is accepted is not asserted.
    EXPECT_EQ(done.status, 200) << done.body;
}

TEST(HostileRequests, TheRegistrationLimitCountsTheClientBehindATrustedProxyAlone) {
    // Sends a challenge request carrying X-Forwarded-For with the given client and keeps only the
    // HTTP status.
    const auto challenge_from = [](const CoordinatorProcess& c, const char* client) {
        return https_call(c.port(), c.ca_file(), "GET", "/api/v1/register/challenge", "",
                          {std::string("X-Forwarded-For: ") + client})
            .status;
    };
    // The tests' client is on 127.0.0.1: as a trusted proxy, the address it forwards counts.
    CoordinatorProcess proxied;
    serve_campaign(proxied, {"--register-rate", "1", "--trusted-proxy", "127.0.0.0/8"});
    EXPECT_EQ(challenge_from(proxied, "198.51.100.7"), 200);
    EXPECT_EQ(challenge_from(proxied, "198.51.100.7"), 429);
    EXPECT_EQ(challenge_from(proxied, "198.51.100.8"), 200) << "another client behind the same proxy";
    // Not a trusted proxy: the header is the client's own text, and the limit is its address's.
    CoordinatorProcess direct;
    serve_campaign(direct, {"--register-rate", "1"});
    EXPECT_EQ(challenge_from(direct, "198.51.100.7"), 200);
    EXPECT_EQ(challenge_from(direct, "198.51.100.8"), 429);
}

// The message of a registration that is refused.
std::string refused_registration(const CoordinatorProcess& c, const std::string& client_id, const std::string& source) {
    // Returns the runtime_error text of a refused registration, or "registered". Other exception
    // types propagate and fail the test.
    try {
        register_test_worker(c, client_id, source);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "registered";
}

TEST(HostileRequests, BansHoldAgainstANewIdentity) {
    CoordinatorProcess c;
    serve_campaign(c, {});
    // bad registers on 127.0.1.x, which the network ban below covers. good registers on 127.0.2.x,
    // which it does not.
    const TestWorker bad = register_test_worker(c, "bad", "127.0.1.2");
    const TestWorker good = register_test_worker(c, "good", "127.0.2.2");
    const json held = json::parse(call_as(c, bad, "POST", "/api/v1/leases/acquire", kAcquireBody).body);
    const CommandResult ban = c.command({"workers", "ban", bad.worker_id, "--reason", "forged steps"});
    EXPECT_EQ(ban.status, 0) << ban.err;
    EXPECT_NE(ban.out.find("The ban covers this identity alone"), std::string::npos) << ban.out;
    // The server keeps known tokens for a few seconds: the ban reaches it within that time.
    std::this_thread::sleep_for(pelorin::server::kTokenCacheLifetime + std::chrono::milliseconds(500));
    const HttpsReply refused = call_as(c, bad, "POST", "/api/v1/leases/acquire", kAcquireBody);
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body, R"({"error":"this worker is banned"})");
    // Its next identity (a new client id, as after removing identity.bin) on its network is
    // not handed the unit its kept checkpoint covers; a worker elsewhere is.
    const TestWorker again = register_test_worker(c, "bad-again", "127.0.1.2");
    // value("begin","") gives empty when no lease comes back, so this passes whether the new
    // identity gets another unit or none. It only must not get the held one.
    EXPECT_NE(json::parse(call_as(c, again, "POST", "/api/v1/leases/acquire", kAcquireBody).body).value("begin", ""),
              held.at("begin"));
    EXPECT_EQ(json::parse(call_as(c, good, "POST", "/api/v1/leases/acquire", kAcquireBody).body).value("begin", ""),
              held.at("begin"))
        << "the banned worker's unit went back to the pool";
    json workers = json::parse(c.command({"workers", "--json"}).out);
    // Row 0 is expected to be bad, the first worker registered.
    EXPECT_EQ(workers.at("workers").at(0).at("banned"), true) << workers.dump();
    EXPECT_EQ(workers.at("workers").at(0).at("ban_reason"), "forged steps") << workers.dump();

    // A network ban: nothing new registers from it, and the identity it already has is banned.
    const CommandResult network = c.command({"workers", "ban", "--network", "127.0.1.77/24", "--reason", "one owner"});
    EXPECT_EQ(network.status, 0) << network.err;
    EXPECT_EQ(network.out, "The network 127.0.1.0/24 is banned: no worker registers from it; banned too, with their units "
                           "in progress back in the pool: " + again.worker_id + "\n");
    std::this_thread::sleep_for(pelorin::server::kTokenCacheLifetime + std::chrono::milliseconds(500));
    EXPECT_EQ(call_as(c, again, "POST", "/api/v1/leases/acquire", kAcquireBody).status, 403);
    EXPECT_NE(refused_registration(c, "fresh", "127.0.1.9")
                  .find(R"(403 {"error":"registration from the network 127.0.1.0/24 is refused: one owner"})"),
              std::string::npos);
    EXPECT_EQ(refused_registration(c, "elsewhere", "127.0.3.2"), "registered");

    // A machine ban, by the hash workers --json shows: the same machine cannot register anew.
    workers = json::parse(c.command({"workers", "--json"}).out);
    // The last row's hash is banned, after which registering "elsewhere" again from the same
    // address must be refused by the machine rule.
    const std::string machine = workers.at("workers").back().at("hardware_hash");
    EXPECT_EQ(c.command({"workers", "ban", "--hardware", machine, "--reason", "a second one"}).status, 0);
    EXPECT_NE(refused_registration(c, "elsewhere", "127.0.3.2")
                  .find(R"(403 {"error":"registration from this machine is refused: a second one"})"),
              std::string::npos);
    workers = json::parse(c.command({"workers", "--json"}).out);
    // Only network and hardware bans appear here, in the order made. bad's identity ban is not
    // counted among them.
    ASSERT_EQ(workers.at("bans").size(), 2u) << workers.dump();
    EXPECT_EQ(workers.at("bans").at(0).at("network"), "127.0.1.0/24");
    EXPECT_EQ(workers.at("bans").at(1).at("hardware_hash"), machine);

    // Lifted, the network registers again; an unbanned worker is served again.
    EXPECT_EQ(c.command({"workers", "unban", "--network", "127.0.1.0/24"}).status, 0);
    EXPECT_EQ(refused_registration(c, "fresh", "127.0.1.9"), "registered");
    EXPECT_EQ(c.command({"workers", "unban", bad.worker_id}).status, 0);
    HttpsReply back = call_as(c, bad, "POST", "/api/v1/leases/acquire", kAcquireBody);
    // Retries for up to 40 × 250 ms = 10 s while the reply stays 403, since the server may keep a
    // cached banned state for a while after the unban.
    for (int tries = 0; back.status == 403 && tries < 40; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        back = call_as(c, bad, "POST", "/api/v1/leases/acquire", kAcquireBody);
    }
    EXPECT_EQ(back.status, 200) << back.body;
}

}  // namespace
}  // namespace pelorin::test_support
