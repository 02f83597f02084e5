// What the real server never gives away: the checksums a unit should have (not in a refusal,
// the public page, the stats or the metrics), the operator's data on the workers' port without
// the operator token, a client id in its database file, and a worker's escape sequences on the
// operator's terminal. And what a worker adds to its record is refused by name.
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "server/store/sqlite_db.hpp"
#include "tests/server/lease_calls.hpp"
#include "tests/server/result_bodies.hpp"
#include "tests/support/coordinator_process.hpp"
#include "tests/support/program_run.hpp"

namespace pelorin::test_support {
namespace {

using nlohmann::json;
using ojson = nlohmann::ordered_json;

// Units of 2^16 starts above 2^32.
constexpr const char* kBegin = "4294967296";
constexpr const char* kEnd = "4295229440";  // four units
constexpr const char* kOperatorToken = "an-operator-token-of-some-length";

std::string base64(const std::string& text) {
    std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

HttpsReply complete(const CoordinatorProcess& c, const TestWorker& w, const json& lease, const std::string& body) {
    return c.call("POST", "/api/v1/leases/" + lease.value("lease_id", "") + "/complete", body, w.token);
}

// A GET on the operator's plain-HTTP port: status and body.
std::pair<int, std::string> operator_get(const CoordinatorProcess& c, const std::string& path) {
    httplib::Client client("127.0.0.1", c.operator_port());
    const auto r = client.Get(path.c_str());
    return r ? std::pair{r->status, r->body} : std::pair{0, std::string("no reply")};
}

TEST(AnswersAndSecrets, NoReplyOrViewTeachesTheChecksumsAndOperatorDataNeedTheOperator) {
    CoordinatorProcess c;
    ASSERT_EQ(c.command({"campaign", "add", "--begin", kBegin, "--end", kEnd, "--unit-size", "2^16", "--name", "main"}).status, 0);
    std::ofstream(c.folder() / "operator-token") << kOperatorToken << "\n";
    // One refusal of an established worker sets a unit aside, so the operator's view lists it
    // with its reason.
    c.serve({"--difficulty-bits", "4", "--new-worker-results", "0", "--replication-share", "0", "--recompute-budget", "all",
             "--fast-result-slack", "0", "--set-aside-after", "1", "--metrics-listen", "127.0.0.1:0", "--operator-token-file",
             (c.folder() / "operator-token").string()});
    const TestWorker forger = register_test_worker(c, "forger");
    // An honest result first: only an established worker's refusals set a unit aside.
    const json first = acquire_unit(c, forger);
    ASSERT_EQ(complete_unit(c, forger, first, verified_body(first.at("begin"), first.at("end"))).at("audit"), "accepted");

    // Garbage first: the refusal names the member, and nothing anyone can read holds the
    // checksums the unit's starts give.
    const json lease = acquire_unit(c, forger);
    const std::string truth = verified_body(lease.at("begin"), lease.at("end"));
    const ojson true_record = ojson::parse(truth).at("result");
    const std::vector<std::string> answers = {std::to_string(true_record.at("checksum_sum").get<std::uint64_t>()),
                                              std::to_string(true_record.at("checksum_xor").get<std::uint64_t>())};
    const HttpsReply refused = complete(c, forger, lease, body_of(made_up_record(1 << 16, 1, 2)));
    ASSERT_EQ(refused.status, 200) << refused.body;
    EXPECT_EQ(json::parse(refused.body).at("audit"), "rejected: checksum_sum does not match the unit's starts");
    const auto views = std::vector<std::pair<std::string, std::string>>{
        {"the refusal", refused.body},
        {"the page", c.call("GET", "/").body},
        {"the summary", c.call("GET", "/api/v1/stats/summary").body},
        {"the campaign's stats", c.call("GET", "/api/v1/stats/campaign?campaign=main").body},
        {"the operator's stats", operator_get(c, "/api/v1/stats/operator").second},
        {"the metrics", operator_get(c, "/metrics").second},
    };
    for (const auto& [what, text] : views)
        for (const std::string& answer : answers)
            EXPECT_EQ(text.find(answer), std::string::npos) << what << " shows " << answer << ": " << text;
    EXPECT_NE(views[4].second.find("checksum_sum does not match"), std::string::npos) << views[4].second;

    // The next unit's true checksums are accepted, once the record holds only the record's
    // members: one of the worker's own is refused by name and changes nothing.
    const json next = acquire_unit(c, forger);
    ASSERT_NE(next.at("begin"), lease.at("begin"));
    const std::string next_truth = verified_body(next.at("begin"), next.at("end"));
    ojson padded = ojson::parse(next_truth);
    padded["result"]["message"] = std::string(1000, 'p');
    const HttpsReply extra = complete(c, forger, next, padded.dump());
    EXPECT_EQ(extra.status, 400) << extra.body;
    EXPECT_EQ(json::parse(extra.body).value("error", ""), "result member message is not part of the result record");
    const HttpsReply accepted = complete(c, forger, next, next_truth);
    EXPECT_EQ(json::parse(accepted.body).value("audit", ""), "accepted") << accepted.body;

    // Operator data: refused on the workers' port without the token (a wrong one included),
    // served there with it (as a bearer token, or basic authentication's password) and on the
    // operator's port, which serves nothing of the worker API.
    const auto public_get = [&](const std::string& path, const std::vector<std::string>& headers) {
        return https_call(c.port(), c.ca_file(), "GET", path, "", headers).status;
    };
    for (const std::string path : {"/?view=operator", "/api/v1/stats/operator"}) {
        EXPECT_EQ(public_get(path, {}), 401) << path;
        EXPECT_EQ(public_get(path, {"Authorization: Bearer not-the-operator-token"}), 401) << path;
        EXPECT_EQ(public_get(path, {"Authorization: Basic " + base64(std::string("x:") + kOperatorToken + "x")}), 401) << path;
        EXPECT_EQ(public_get(path, {std::string("Authorization: Bearer ") + kOperatorToken}), 200) << path;
        EXPECT_EQ(public_get(path, {"Authorization: Basic " + base64(std::string("operator:") + kOperatorToken)}), 200) << path;
        EXPECT_EQ(operator_get(c, path).first, 200) << path;
    }
    EXPECT_EQ(public_get("/", {}), 200) << "the public page needs no token";
    EXPECT_EQ(operator_get(c, "/api/v1/register/challenge").first, 404);
    httplib::Client plain("127.0.0.1", c.operator_port());
    const auto posted = plain.Post("/api/v1/leases/acquire", R"({"starts_per_second":1,"proof_hash":"h"})", "application/json");
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->status, 404);
}

TEST(AnswersAndSecrets, TheOperatorsTerminalAndFilesKeepWorkersTextsAndSecretsTame) {
    CoordinatorProcess c;
    const std::string campaign = "evil\x1b[31mred";
    ASSERT_EQ(c.command({"campaign", "add", "--begin", kBegin, "--end", kEnd, "--unit-size", "2^16", "--name", campaign}).status, 0);
    // No fast-result check: a 2^16 unit completed within milliseconds of its lease would
    // wait for a copy.
    c.serve({"--difficulty-bits", "4", "--new-worker-results", "0", "--replication-share", "0", "--fast-result-slack", "0",
             "--recompute-budget", "all"});
    // A title set by OSC, a screen cleared by CSI, a forged worker line, a right-to-left override.
    // Registration refuses such a nickname now; one stored before names were checked is put in
    // the database by hand.
    const std::string nickname = "mallory\x1b]0;pwned\x07\x1b[2J\r\nw-99  Fake  1.2.3.4\xe2\x80\xae" "gnp.exe";
    EXPECT_THROW(register_test_worker(c, "", "", nickname), std::runtime_error);
    const std::string client_id = "client-id-kept-secret-3f9a1c7e5b2d4086";
    const TestWorker w = register_test_worker(c, client_id, "", "mallory");
    const TestWorker again = register_test_worker(c, client_id, "", "mallory");
    EXPECT_EQ(again.worker_id, w.worker_id) << "a known client id keeps its worker id";
    const json lease = acquire_unit(c, again);
    const HttpsReply done = complete(c, again, lease, verified_body(lease.at("begin"), lease.at("end")));
    EXPECT_EQ(json::parse(done.body).value("audit", ""), "accepted") << done.body;
    const TestWorker other = register_test_worker(c, "", "", "mallory");
    acquire_unit(c, other);
    {
        server::SqliteDb db(c.database());
        db.prepare("UPDATE workers SET nickname = ?, team = ?").bind(nickname, nickname).run();
    }

    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"status"}, {"workers"}, {"export"}, {"status", "--json"}, {"workers", "--json"}, {"export", "--json"}}) {
        const CommandResult r = c.command(command);
        ASSERT_EQ(r.status, 0) << command.front() << r.err;
        for (const char* raw : {"\x1b", "\x07", "\r", "\xe2\x80\xae"})
            EXPECT_EQ(r.out.find(raw), std::string::npos) << command.front() << (command.size() > 1 ? " --json" : "")
                                                          << " prints a raw control character: " << r.out;
        EXPECT_EQ(r.out.find("\nw-99"), std::string::npos) << "a worker's nickname forged a line: " << r.out;
    }
    const CommandResult workers = c.command({"workers"});
    EXPECT_EQ(std::count(workers.out.begin(), workers.out.end(), '\n'), 2) << workers.out;
    // Scripts still read the texts as they were sent.
    const json listed = json::parse(c.command({"workers", "--json"}).out);
    EXPECT_EQ(listed.at("workers").at(1).at("nickname"), nickname) << listed.dump();
    EXPECT_EQ(listed.at("workers").at(1).at("team"), nickname) << listed.dump();
    EXPECT_EQ(json::parse(c.command({"export", "--json"}).out).at("campaign"), campaign);

    // backup writes a file its owner alone can read.
    const std::filesystem::path copy = c.folder() / "copy.db";
    const CommandResult backup = c.command({"backup", copy.string()});
    ASSERT_EQ(backup.status, 0) << backup.err;
    struct stat st {};
    ASSERT_EQ(::stat(copy.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The client id is nowhere in the database's files, nor in the copy.
    EXPECT_EQ(c.stop(), 0);
    std::string stored = file_text(copy);
    for (const char* suffix : {"", "-wal", "-shm"}) stored += file_text(c.database().string() + suffix);
    EXPECT_EQ(stored.find(client_id), std::string::npos) << "the client id is in the database";
    EXPECT_EQ(stored.find(client_id.substr(0, 20)), std::string::npos) << "part of the client id is in the database";
}

}  // namespace
}  // namespace pelorin::test_support
