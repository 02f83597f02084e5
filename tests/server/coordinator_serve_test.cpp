// `pelorin-coordinator serve` as operators run it: the journal, SIGTERM with a request in
// flight, SIGHUP with a renewed (or a broken, expired or mismatched) certificate, TLS 1.2 as
// the floor with forward-secret AEAD suites only.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include "server/store/sqlite_db.hpp"
#include "tests/server/lease_calls.hpp"
#include "tests/server/raw_tls_client.hpp"
#include "tests/server/result_bodies.hpp"
#include "tests/server/test_certificates.hpp"
#include "tests/support/coordinator_process.hpp"
#include "tests/support/temp_folder.hpp"
#include "tools/dev-coordinator/tls_material.hpp"

namespace pelorin::test_support {
namespace {

using nlohmann::json;

void add_campaign(const CoordinatorProcess& c, const std::string& begin, const std::string& end,
                  const std::string& unit_size) {
    const CommandResult r = c.command({"campaign", "add", "--begin", begin, "--end", end, "--unit-size", unit_size});
    ASSERT_EQ(r.status, 0) << r.err;
}

void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

// Each handled request leaves exactly one journal line: the health check, the two registration
// calls, a granted lease, an unknown path and a rejected token. The lines carry the worker id but
// never a bearer token.
TEST(CoordinatorServe, OneJournalLinePerRequestAndNeverAToken) {
    CoordinatorProcess c;
    // The range runs from 2^32 = 4294967296 to 4294967296 + 65536 = 4295032832, so with a unit
    // size of 2^16 the campaign holds exactly one unit.
    add_campaign(c, "2^32", "4295032832", "2^16");
    c.serve({"--difficulty-bits", "4"});
    EXPECT_EQ(c.call("GET", "/healthz").body, R"({"status":"ok"})");
    // The journal patterns below show that registering makes two requests: a GET for the
    // challenge, then a POST that registers the worker as w-1.
    const TestWorker w = register_test_worker(c, "client-a");
    const HttpsReply lease = c.call("POST", "/api/v1/leases/acquire", kAcquireBody, w.token);
    ASSERT_EQ(lease.status, 200) << lease.body;
    EXPECT_EQ(c.call("GET", "/no/such/page").status, 404);
    EXPECT_EQ(c.call("POST", "/api/v1/leases/acquire", kAcquireBody, "not-a-token").status, 401);
    // The journal is read only after stop() returns 0, so every request above should already have
    // its line.
    EXPECT_EQ(c.stop(), 0);

    const std::string journal = c.journal();
    // Each pattern matches one whole line: a timestamp, the peer address, the method, the path,
    // the status, the duration in ms, and the worker id or "-". Only the first pattern spells out
    // the UTC millisecond timestamp; the others accept any non-space run there.
    const struct {
        const char* line;  // a regular expression for one whole line
    } lines[] = {
        {R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z 127\.0\.0\.1 GET /healthz 200 \d+ ms -)"},
        {R"(\S+ 127\.0\.0\.1 GET /api/v1/register/challenge 200 \d+ ms -)"},
        {R"(\S+ 127\.0\.0\.1 POST /api/v1/workers/register 200 \d+ ms w-1)"},
        {R"(\S+ 127\.0\.0\.1 POST /api/v1/leases/acquire 200 \d+ ms w-1)"},
        {R"(\S+ 127\.0\.0\.1 GET /no/such/page 404 \d+ ms -)"},
        {R"(\S+ 127\.0\.0\.1 POST /api/v1/leases/acquire 401 \d+ ms -)"},
    };
    // ECMAScript ^ matches only at the start of the string, not after a newline. So "(^|\n)" and
    // the trailing "\n" are what force a pattern to cover a complete line rather than part of one.
    for (const auto& l : lines)
        EXPECT_TRUE(std::regex_search(journal, std::regex("(^|\n)" + std::string(l.line) + "\n"))) << l.line << "\nin:\n"
                                                                                                << journal;
    // The accepted token and the rejected one are both searched for across the whole journal, not
    // just the lines of their own requests.
    EXPECT_EQ(journal.find(w.token), std::string::npos) << journal;
    EXPECT_EQ(journal.find("not-a-token"), std::string::npos) << journal;
}

TEST(CoordinatorServe, SigtermFinishesTheRequestInFlightThenExitsZero) {
    CoordinatorProcess c;
    // One unit large enough that recomputing its checksums takes a while.
    add_campaign(c, "2^40", "1116691496960", "2^34");
    c.serve({"--difficulty-bits", "4", "--recompute-budget", "all"});
    const TestWorker w = register_test_worker(c);
    const json lease = json::parse(c.call("POST", "/api/v1/leases/acquire", kAcquireBody, w.token).body);
    // The record is not the unit's real result, so the checksum recomputation rejects it. That
    // rejection is the audit text checked below.
    const std::string body = body_of(made_up_record(std::uint64_t{1} << 34, 1, 2));
    // The complete runs on its own thread so that the main thread can stop the server while the
    // request is still being served.
    auto reply = std::async(std::launch::async, [&] {
        return https_call(c.port(), c.ca_file(), "POST", "/api/v1/leases/" + lease.at("lease_id").get<std::string>() + "/complete",
                          body, {"Authorization: Bearer " + w.token}, 300'000);
    });
    // The 300 ms head start lets the request reach the server before stop(). The journal's
    // duration of at least 300 ms, checked below, confirms this.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(c.stop(), 0);
    const HttpsReply done = reply.get();
    EXPECT_EQ(done.status, 200) << done.error;
    // rfind(prefix, 0) == 0 is a starts-with test: the audit must begin with the rejection reason.
    EXPECT_EQ(json::parse(done.body).at("audit").get<std::string>().rfind("rejected: checksum_sum does not match the unit's starts", 0), 0u)
        << done.body;
    const std::string journal = c.journal();
    std::smatch m;
    // The lease and worker ids are the first ones handed out on a fresh database: lease-1 and w-1.
    ASSERT_TRUE(std::regex_search(journal, m, std::regex(R"(POST /api/v1/leases/lease-1/complete 200 (\d+) ms w-1)")))
        << journal;
    EXPECT_GE(std::stoll(m[1]), 300) << "the complete was in flight when the stop came";
    // The result was recorded before the process ended.
    const json status = json::parse(c.command({"status", "--json"}).out);
    EXPECT_EQ(status.at("campaigns").at(0).at("units").at("open"), 1) << status.dump();
}

TEST(CoordinatorServe, SighupReloadsTheCertificateWithoutDroppingTheListener) {
    CoordinatorProcess c;
    c.serve();
    const int port = c.port();
    // A second authority and its server certificate, as a renewal from elsewhere would bring.
    const std::filesystem::path other = make_temp_folder("pelorin-other-ca");
    const devcoord::TlsFiles renewed = devcoord::ensure_tls_material(other);
    EXPECT_EQ(https_call(port, c.ca_file(), "GET", "/healthz").status, 200);
    // A nonzero curl_code means the connection itself failed, here because the new authority does
    // not yet vouch for the served certificate. No HTTP status is involved.
    EXPECT_NE(https_call(port, renewed.ca_certificate, "GET", "/healthz").curl_code, 0) << "not yet trusted";

    // The renewed files overwrite the paths the server was started with. A SIGHUP then makes it
    // read them again, on the same port.
    replace_file(renewed.server_certificate, c.certificate());
    replace_file(renewed.server_key, c.key());
    c.signal(SIGHUP);
    // The next handshakes present the renewed certificate; the same listener answers.
    HttpsReply after;
    // The reload happens some time after the signal, so the check polls for up to 100 × 50 ms = 5
    // s until the new authority's handshake succeeds.
    for (int i = 0; i < 100 && after.status != 200; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        after = https_call(port, renewed.ca_certificate, "GET", "/healthz");
    }
    EXPECT_EQ(after.status, 200) << after.error;
    // A failure under the old authority shows that handshakes on this port now present only the
    // renewed certificate.
    EXPECT_NE(https_call(port, c.ca_file(), "GET", "/healthz").curl_code, 0) << "the old certificate is gone";

    // A broken file on reload: the certificate in use stays, and the journal says why.
    std::ofstream(c.key()) << "not a key";
    // This time there is no polling, just a fixed 300 ms wait. After it the renewed certificate
    // must still be served, and the process must still be running.
    c.signal(SIGHUP);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(https_call(port, renewed.ca_certificate, "GET", "/healthz").status, 200);
    EXPECT_TRUE(c.serving());
    EXPECT_EQ(c.stop(), 0);
    const std::string journal = c.journal();
    // One reload succeeded and one was refused. The journal must hold a line for each, naming the
    // file involved.
    EXPECT_NE(journal.find("reloaded the certificate " + c.certificate().string()), std::string::npos) << journal;
    EXPECT_NE(journal.find("kept the certificate in use: cannot load the key " + c.key().string()), std::string::npos)
        << journal;
    std::filesystem::remove_all(other);
}

TEST(CoordinatorServe, HealthzFailsWhileTheDatabaseCannotTakeAResult) {
    CoordinatorProcess c;
    c.serve();
    EXPECT_EQ(c.call("GET", "/healthz").status, 200);
    // A failing health check must give a 503, a body that starts with the database error prefix,
    // the specific reason, and a non-empty Retry-After.
    const auto expect_failing = [&c](const std::string& why) {
        const HttpsReply reply = c.call("GET", "/healthz");
        EXPECT_EQ(reply.status, 503) << why << ": " << reply.body;
        EXPECT_EQ(reply.body.rfind(R"({"error":"the database does not answer: )", 0), 0u) << reply.body;
        EXPECT_NE(reply.body.find(why), std::string::npos) << reply.body;
        EXPECT_FALSE(reply.retry_after.empty());
    };
    {
        // Another program holds the write lock past the server's busy time-out.
        server::SqliteDb holder(c.database());
        holder.exec("BEGIN IMMEDIATE; UPDATE campaigns SET paused = paused;");
        expect_failing("locked");
    }
    EXPECT_EQ(c.call("GET", "/healthz").status, 200) << "healthy again once the lock is gone";
    namespace fs = std::filesystem;
    // With owner_read only, the server can still read the file but can no longer write results to
    // it.
    fs::permissions(c.database(), fs::perms::owner_read);
    expect_failing("is read-only");
    fs::permissions(c.database(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(c.call("GET", "/healthz").status, 200) << "healthy again once writable";
    // A file put in its place, as a restore over a running server would: the server still
    // writes the old one.
    fs::copy_file(c.database(), c.folder() / "other.db");
    // rename replaces the path with a new file. The server's open handle still refers to the old
    // file, which is the case the health check must notice.
    fs::rename(c.folder() / "other.db", c.database());
    expect_failing("was replaced by another file");
    EXPECT_EQ(c.stop(), 0);
    const std::string journal = c.journal();
    // Besides the failure reasons, the journal must record the recovery line written when health
    // returned after the lock and the permission change.
    for (const char* why : {"is read-only", "was replaced by another file", "the database answers again"})
        EXPECT_NE(journal.find(why), std::string::npos) << why << " in:\n" << journal;
}

TEST(CoordinatorServe, ADeletedDatabaseIsSeenAndNeverStartedAfresh) {
    CoordinatorProcess c;
    add_campaign(c, "0", "100", "10");
    c.serve();
    EXPECT_EQ(c.call("GET", "/healthz").status, 200);
    // On POSIX, unlinking the file leaves the server's open handle usable. So the deletion is only
    // seen by checking the path, which is what the health check reports.
    std::filesystem::remove(c.database());
    const HttpsReply gone = c.call("GET", "/healthz");
    EXPECT_EQ(gone.status, 503) << gone.body;
    EXPECT_NE(gone.body.find("the database file " + c.database().string() + " was deleted or moved"), std::string::npos)
        << gone.body;
    // The watch writes the journal line on its own, without a request.
    std::string journal;
    // The watch logs on its own schedule, so the journal is polled for up to 200 × 50 ms = 10 s.
    for (int i = 0; i < 200 && journal.find("the database is failing") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        journal = c.journal();
    }
    EXPECT_NE(journal.find("the database is failing: the database file " + c.database().string() + " was deleted"),
              std::string::npos)
        << journal;
    EXPECT_EQ(c.stop(), 0);
    // Even with the database gone, stopping still ends with every in-flight request answered and
    // exit status 0.
    EXPECT_NE(c.journal().find(" stopped: the requests in flight were answered"), std::string::npos) << c.journal();
    // Neither a command nor a restarted server starts an empty database in its place.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"status"},
          {"serve", "--listen", "127.0.0.1:0", "--tls-cert", c.certificate().string(), "--tls-key", c.key().string()}}) {
        // Both status and a fresh serve must exit with 1 and the hint message, and neither may
        // recreate the database file.
        const CommandResult r = c.command(args);
        EXPECT_EQ(r.status, 1) << args[0] << ": " << r.out << r.err;
        EXPECT_EQ(r.err, "no campaign database at " + c.database().string() +
                             "; `pelorin-coordinator init` or `campaign add` creates one\n");
        EXPECT_FALSE(std::filesystem::exists(c.database())) << args[0];
    }
}

TEST(CoordinatorServe, TheOperatorSeesAndReleasesLeasesAndALateCompleteIsJudgedAsOne) {
    CoordinatorProcess c;
    // 4295098368 − 4294967296 = 131072 = 2 × 65536, which gives two units of 2^16 starts.
    add_campaign(c, "2^32", "4295098368", "2^16");  // two units
    // One result is enough for a unit, so what decides is where the lease stands.
    c.serve({"--difficulty-bits", "4", "--new-worker-results", "0", "--replication-share", "0", "--fast-result-slack",
             "0", "--recompute-budget", "all"});
    const TestWorker a = register_test_worker(c, "a"), b = register_test_worker(c, "b");
    const json held = json::parse(c.call("POST", "/api/v1/leases/acquire", kAcquireBody, a.token).body);
    const std::string lease = held.at("lease_id");
    // Progress is sent as a decimal string. It reappears in both the JSON and the text status, as
    // "4096 of 65536".
    ASSERT_EQ(c.call("PUT", "/api/v1/leases/" + lease + "/heartbeat", R"({"progress":"4096"})", a.token).status, 200);
    const json listed = json::parse(c.command({"status", "--json"}).out).at("leases");
    ASSERT_EQ(listed.size(), 1u) << listed.dump();
    EXPECT_EQ(listed[0].at("lease_id"), lease);
    EXPECT_EQ(listed[0].at("worker_id"), a.worker_id);
    EXPECT_EQ(listed[0].at("begin"), "4294967296");
    EXPECT_EQ(listed[0].at("progress"), "4096");
    EXPECT_TRUE(std::regex_match(listed[0].at("expires_at").get<std::string>(), std::regex(R"(\d{4}-.*Z)")));
    // The text status shows one line per lease: lease id, worker, campaign name with its half-open
    // range, progress, and expiry.
    EXPECT_NE(c.command({"status"}).out.find("  " + lease + "  " + a.worker_id + "  campaign-1 [4294967296, 4295032832)  "
                                             "progress 4096 of 65536  expires "),
              std::string::npos)
        << c.command({"status"}).out;

    const CommandResult released = c.command({"leases", "release", lease});
    EXPECT_EQ(released.status, 0) << released.err;
    EXPECT_EQ(released.out, "Released " + lease + " of " + a.worker_id +
                                ": campaign-1 [4294967296, 4295032832) goes to the next worker that asks\n");
    EXPECT_TRUE(json::parse(c.command({"status", "--json"}).out).at("leases").empty());
    // The unit goes to the next worker at once; the old holder's result comes too late.
    const json taken = json::parse(c.call("POST", "/api/v1/leases/acquire", kAcquireBody, b.token).body);
    EXPECT_EQ(taken.value("begin", ""), "4294967296") << taken.dump();
    const std::string body = verified_body("4294967296", "4295032832");
    // Worker b now holds the unit, so a's complete on the released lease is refused with 409 even
    // though the body is a correct result.
    EXPECT_EQ(c.call("POST", "/api/v1/leases/" + lease + "/complete", body, a.token).status, 409);
    // Released with nobody else taking it, a late result still counts.
    const CommandResult by_worker = c.command({"leases", "release", "--worker", b.worker_id});
    EXPECT_EQ(by_worker.status, 0) << by_worker.err;
    EXPECT_NE(by_worker.out.find("Released " + taken.value("lease_id", "") + " of " + b.worker_id), std::string::npos)
        << by_worker.out;
    const HttpsReply late = c.call("POST", "/api/v1/leases/" + taken.value("lease_id", "") + "/complete", body, b.token);
    // No other worker took the unit after the release, so b's late result is accepted.
    EXPECT_EQ(late.status, 200) << late.body;
    EXPECT_EQ(json::parse(late.body).value("audit", ""), "accepted") << late.body;
    // The other unit done too, the campaign says so.
    const json last = json::parse(c.call("POST", "/api/v1/leases/acquire", kAcquireBody, a.token).body);
    ASSERT_EQ(last.value("begin", ""), "4295032832") << last.dump();
    EXPECT_EQ(c.call("POST", "/api/v1/leases/" + last.value("lease_id", "") + "/complete",
                     verified_body("4295032832", "4295098368"), a.token)
                  .status,
              200);
    const std::string done = c.command({"status"}).out;
    EXPECT_NE(done.find("in units of 65536 starts  complete\n"), std::string::npos) << done;
    EXPECT_NE(done.find("Workers asking for work now: every campaign is complete\n"), std::string::npos) << done;
    EXPECT_EQ(json::parse(c.command({"status", "--json"}).out).at("campaigns").at(0).at("complete"), true);

    const struct {
        std::vector<std::string> args;
        int status;
        std::string text;
    } cases[] = {
        {{"leases", "release", "lease-99"}, 2, "no lease lease-99\n"},
        {{"leases", "release", "--worker", "w-99"}, 2, "no worker w-99\n"},
        {{"leases", "release", lease}, 0, "Lease " + lease + " is not live: nothing to release\n"},
    };
    for (const auto& k : cases) {
        const CommandResult r = c.command(k.args);
        // args.back() names the failing case: the lease or worker id it asked for.
        EXPECT_EQ(r.status, k.status) << k.args.back() << r.err;
        EXPECT_EQ(k.status == 0 ? r.out : r.err, k.text);
    }
}

TEST(CoordinatorServe, TlsBelowOnePointTwoIsRefused) {
    CoordinatorProcess c;
    c.serve();
    // The server must refuse a client limited to TLS 1.1, accept one pinned to 1.2, and accept one
    // with no version given.
    EXPECT_FALSE(RawTlsClient(c.port(), c.ca_file(), TLS1_1_VERSION).handshake_ok());
    EXPECT_TRUE(RawTlsClient(c.port(), c.ca_file(), TLS1_2_VERSION).handshake_ok());
    EXPECT_TRUE(RawTlsClient(c.port(), c.ca_file()).handshake_ok());
}

TEST(CoordinatorServe, SighupRefusesACertificateNoClientWouldTakeAndKeepsTheOneInUse) {
    CoordinatorProcess c;
    c.serve();
    const std::filesystem::path spare = c.folder() / "spare-key.pem";
    const struct {
        const char* what;
        long not_before;  // seconds from now
        long not_after;
        bool other_key;
        std::string said;
    } cases[] = {
        {"expired", -2 * 86400, -86400, false, "cannot load the certificate " + c.certificate().string() + ": it expired at "},
        {"not yet valid", 86400, 2 * 86400, false,
         "cannot load the certificate " + c.certificate().string() + ": it is not valid before "},
        {"another key", -60, 86400, true, "cannot load the key " + c.key().string() + ": it is not the key of "},
    };
    for (const auto& k : cases) {
        // In the third case the certificate's key goes to the spare path, so the certificate no
        // longer matches the key file the server loads. The self-signed file is not from c's
        // authority; the refusals expected are about dates and keys.
        write_self_signed_certificate(c.certificate(), k.other_key ? spare : c.key(), TestKey::p256, k.not_before, k.not_after);
        if (k.other_key) write_self_signed_certificate(c.folder() / "spare.pem", c.key(), TestKey::p256, -60, 86400);
        c.signal(SIGHUP);
        std::string journal;
        // Each case polls for up to 5 s until its own reason appears. Earlier cases' lines are
        // already in the journal and would match otherwise.
        for (int i = 0; i < 100 && journal.find(k.said) == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            journal = c.journal();
        }
        EXPECT_NE(journal.find("kept the certificate in use: " + k.said), std::string::npos) << k.what << "\n" << journal;
        // The original certificate, trusted through c.ca_file(), must still be served after each
        // refused reload.
        EXPECT_EQ(https_call(c.port(), c.ca_file(), "GET", "/healthz").status, 200) << k.what << ": the old one is gone";
    }
    // None of the three signals may have led to a reload.
    EXPECT_EQ(c.journal().find("reloaded the certificate"), std::string::npos) << c.journal();
}

TEST(CoordinatorServe, Tls12OffersOnlyForwardSecretAeadSuites) {
    // An RSA certificate, since RSA alone makes suites without forward secrecy possible.
    CoordinatorProcess c;
    // The certificate is written before serve(), so the server starts with the RSA key.
    write_self_signed_certificate(c.certificate(), c.key(), TestKey::rsa2048, -60, 86400);
    c.serve();
    const struct {
        const char* suites;
        bool taken;
    } cases[] = {
        {"AES128-SHA", false},
        {"AES256-GCM-SHA384", false},
        {"DHE-RSA-AES128-GCM-SHA256", false},
        {"ECDHE-RSA-AES128-SHA", false},
        {"ECDHE-RSA-AES256-SHA384", false},
        {"ECDHE-RSA-AES128-GCM-SHA256", true},
        {"ECDHE-RSA-AES256-GCM-SHA384", true},
        {"ECDHE-RSA-CHACHA20-POLY1305", true},
    };
    // The self-signed certificate is its own trust anchor. Static-RSA, finite-field DHE and
    // ECDHE-with-CBC suites must all fail the handshake. Only ECDHE with GCM or ChaCha20-Poly1305
    // succeeds.
    for (const auto& k : cases)
        EXPECT_EQ(RawTlsClient(c.port(), c.certificate(), TLS1_2_VERSION, k.suites).handshake_ok(), k.taken) << k.suites;
    // With no version pinned, the handshake is expected to settle on TLS 1.3, as the label says.
    EXPECT_TRUE(RawTlsClient(c.port(), c.certificate()).handshake_ok()) << "TLS 1.3";
}

// One connection that asks for /healthz and reads the reply to its end, offering `resume`;
// returns its session (for the next) and whether the server resumed the one offered.
std::pair<SSL_SESSION*, bool> healthz_session(int port, const std::filesystem::path& ca_file, int version, bool tickets,
                                              SSL_SESSION* resume) {
    // A context per call means the client keeps no session cache between calls. Only the session
    // passed in as resume can be offered.
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_load_verify_locations(ctx, ca_file.c_str(), nullptr);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    // Setting both minimum and maximum pins the handshake to exactly the given version.
    SSL_CTX_set_min_proto_version(ctx, version);
    SSL_CTX_set_max_proto_version(ctx, version);
    // Without tickets, TLS 1.2 resumption can only come from the server's session-id cache. That
    // is what the third case relies on.
    if (!tickets) SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    SSL* ssl = SSL_new(ctx);
    bool resumed = false;
    SSL_SESSION* session = nullptr;
    // If connect fails, the function returns a null session and false. The TLS steps are skipped.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        SSL_set_fd(ssl, fd);
        if (resume != nullptr) SSL_set_session(ssl, resume);
        if (SSL_connect(ssl) == 1) {
            const std::string request = "GET /healthz HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
            SSL_write(ssl, request.data(), static_cast<int>(request.size()));
            char buf[4096];
            // Reading to end of stream also takes in TLS 1.3 tickets, which arrive after the
            // handshake. Without them SSL_get1_session would have nothing to resume.
            while (SSL_read(ssl, buf, sizeof buf) > 0) {
            }
            resumed = SSL_session_reused(ssl) == 1;
            // SSL_get1_session adds a reference, so the session outlives SSL_free. The caller
            // frees it.
            session = SSL_get1_session(ssl);
            SSL_shutdown(ssl);  // a session freed without it is not offered again
        }
    }
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    ::close(fd);
    return {session, resumed};
}

TEST(CoordinatorServe, TlsSessionsResume) {
    CoordinatorProcess c;
    c.serve();
    const struct {
        const char* what;
        int version;
        bool tickets;
    } cases[] = {
        {"TLS 1.3", TLS1_3_VERSION, true},
        {"TLS 1.2 with a ticket", TLS1_2_VERSION, true},
        {"TLS 1.2 from the session cache", TLS1_2_VERSION, false},
    };
    for (const auto& k : cases) {
        // The first connection offers nothing, so it must be a full handshake. Its session is then
        // offered by the second connection, which must be resumed.
        const auto [first, first_resumed] = healthz_session(c.port(), c.ca_file(), k.version, k.tickets, nullptr);
        ASSERT_NE(first, nullptr) << k.what;
        EXPECT_FALSE(first_resumed) << k.what;
        const auto [second, resumed] = healthz_session(c.port(), c.ca_file(), k.version, k.tickets, first);
        EXPECT_TRUE(resumed) << k.what;
        SSL_SESSION_free(first);
        SSL_SESSION_free(second);
    }
}

}  // namespace
}  // namespace pelorin::test_support
