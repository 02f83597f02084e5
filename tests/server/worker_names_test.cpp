// Names and teams volunteers choose, on the real server: what is refused (400, nothing
// changed), what is accepted and shown by `workers`, and the limit on how often they change.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "tests/support/coordinator_process.hpp"

namespace pelorin::test_support {
namespace {

using nlohmann::json;

// The range is 4295229440 - 4294967296 = 262144 = 4 × 2^16 wide, four times the --unit-size given
// below.
constexpr const char* kBegin = "4294967296";
constexpr const char* kEnd = "4295229440";

// If the campaign cannot be added, ASSERT_EQ returns from this helper before serve runs, and the
// test records the failure.
void serve_small(CoordinatorProcess& c) {
    ASSERT_EQ(c.command({"campaign", "add", "--begin", kBegin, "--end", kEnd, "--unit-size", "2^16", "--name", "names"}).status, 0);
    c.serve({"--difficulty-bits", "4", "--register-rate", "0"});
}

// Parses `workers --json` and returns the entry with this worker_id. If none is listed, it records
// a non-fatal failure and returns an empty object, so the caller's .at() throws and the test fails
// there.
json worker_row(const CoordinatorProcess& c, const std::string& worker_id) {
    const CommandResult r = c.command({"workers", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    const json listed = json::parse(r.out);
    for (const json& w : listed.at("workers"))
        if (w.at("worker_id") == worker_id) return w;
    ADD_FAILURE() << worker_id << " is not listed: " << r.out;
    return json::object();
}

// Repeats bytes. With a two-byte piece, 33 repetitions are 33 characters but 66 bytes.
std::string repeated(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(WorkerNames, NamesThatAreNoNamesAreRefusedWith400AndChangeNothing) {
    CoordinatorProcess c;
    serve_small(c);
    const TestWorker w = register_test_worker(c);
    struct Case {
        const char* what;
        std::string body;
        // Matched as a substring of the reply body, not as the whole message.
        const char* reason;  // a word the refusal must carry
    };
    const Case cases[] = {
        {"an empty nickname", R"({"nickname":""})", "empty"},
        {"a bell", R"({"nickname":"ding\u0007"})", "control"},
        {"a line break in a team", R"({"team":"a\nb"})", "control"},
        {"an escape sequence", R"({"nickname":"\u001b[2Jx"})", "control"},
        {"a C1 control", R"({"nickname":"a\u0085b"})", "control"},
        {"a right-to-left override", R"({"nickname":"evil\u202egnp.exe"})", "bidirectional"},
        {"a right-to-left mark", R"({"team":"x\u200fy"})", "bidirectional"},
        {"an isolate", R"({"nickname":"\u2067x\u2069"})", "bidirectional"},
        {"33 characters", R"({"nickname":")" + std::string(33, 'x') + R"("})", "32 characters"},
        {"33 two-byte characters", R"({"team":")" + repeated("\u00e9", 33) + R"("})", "32 characters"},
        {"a decomposed accent", R"({"nickname":"Jose\u0301"})", "NFC"},
        {"a leading blank", R"({"nickname":" Ada"})", "blank"},
        {"a number", R"({"nickname":5})", "nickname"},
        {"a member of its own", R"({"nickname":"Ada","admin":true})", "admin"},
        {"nothing to set", R"({})", "nickname"},
        {"no JSON", "Ada", "JSON"},
    };
    for (const Case& k : cases) {
        const HttpsReply r = c.call("PUT", "/api/v1/workers/me", k.body, w.token);
        EXPECT_EQ(r.status, 400) << k.what << ": " << r.body;
        EXPECT_NE(r.body.find(k.reason), std::string::npos) << k.what << ": " << r.body;
    }
    // After sixteen refusals the worker still has the registration defaults: nickname Anonymous
    // and a null team.
    const json row = worker_row(c, w.worker_id);
    EXPECT_EQ(row.at("nickname"), "Anonymous");
    EXPECT_TRUE(row.at("team").is_null()) << row.dump();
    // Without a token the same valid body is refused with 401.
    EXPECT_EQ(c.call("PUT", "/api/v1/workers/me", R"({"nickname":"Ada"})", "").status, 401) << "a token is needed";

    // Registration checks its nickname the same way; a worker naming no one is Anonymous.
    EXPECT_THROW(register_test_worker(c, "", "", "mallory\x1b]0;pwned\x07"), std::runtime_error);
    EXPECT_THROW(register_test_worker(c, "", "", "Jose\xcc\x81"), std::runtime_error);
    EXPECT_THROW(register_test_worker(c, "", "", repeated("\xc3\xa9", 33)), std::runtime_error);
    // 32 two-byte characters (64 bytes) are accepted, so the 32 limit counts characters, not
    // bytes.
    EXPECT_EQ(worker_row(c, register_test_worker(c, "", "", repeated("\xc3\xa9", 32)).worker_id).at("nickname"),
              repeated("\xc3\xa9", 32));
    // An empty nickname at registration becomes Anonymous, whereas an empty nickname in a PUT is
    // refused.
    EXPECT_EQ(worker_row(c, register_test_worker(c, "", "", "").worker_id).at("nickname"), "Anonymous");
}

TEST(WorkerNames, AChosenNameAndTeamAreShownAndChangesAreRateLimited) {
    CoordinatorProcess c;
    serve_small(c);
    const TestWorker w = register_test_worker(c, "", "", "Zo\xc3\xab");
    EXPECT_EQ(worker_row(c, w.worker_id).at("nickname"), "Zo\xc3\xab");

    const HttpsReply set = c.call("PUT", "/api/v1/workers/me", R"({"nickname":"Ada Lovelace","team":"Analytical Engines"})", w.token);
    ASSERT_EQ(set.status, 200) << set.body;
    // The reply echoes the worker_id and both stored names.
    EXPECT_EQ(json::parse(set.body), (json{{"worker_id", w.worker_id}, {"nickname", "Ada Lovelace"}, {"team", "Analytical Engines"}}));
    const json row = worker_row(c, w.worker_id);
    EXPECT_EQ(row.at("nickname"), "Ada Lovelace");
    EXPECT_EQ(row.at("team"), "Analytical Engines");
    const CommandResult text = c.command({"workers"});
    // The text listing separates fields with two spaces and prefixes the team with "team".
    EXPECT_NE(text.out.find(w.worker_id + "  Ada Lovelace  team Analytical Engines  "), std::string::npos) << text.out;

    // The same names again change nothing and are never refused; another change at once is.
    EXPECT_EQ(c.call("PUT", "/api/v1/workers/me", R"({"team":"Analytical Engines","nickname":"Ada Lovelace"})", w.token).status, 200);
    // A different value right after a change is refused with 429 and a Retry-After header.
    const HttpsReply soon = c.call("PUT", "/api/v1/workers/me", R"({"team":""})", w.token);
    EXPECT_EQ(soon.status, 429) << soon.body;
    EXPECT_FALSE(soon.retry_after.empty());
    EXPECT_EQ(worker_row(c, w.worker_id).at("team"), "Analytical Engines") << "a refused change stores nothing";

    // Another worker's change is its own.
    const TestWorker other = register_test_worker(c);
    // The other worker has made no change yet, so its first change is not limited by the first
    // worker's.
    EXPECT_EQ(c.call("PUT", "/api/v1/workers/me", R"({"team":"Analytical Engines"})", other.token).status, 200);
    EXPECT_EQ(worker_row(c, other.worker_id).at("nickname"), "Anonymous");
    EXPECT_EQ(worker_row(c, other.worker_id).at("team"), "Analytical Engines");
}

}  // namespace
}  // namespace pelorin::test_support
