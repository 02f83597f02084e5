// The stats endpoints that the public page reads, on a real SQLite database: a table of
// campaigns (empty, finished, 2^128 starts, the last unit set aside) whose figures must be exact
// decimal strings, and a table of query parameters that get 400 with {"error":...}.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <iterator>

#include "scoped_env.hpp"
#include "server/api.hpp"
#include "server/store/sqlite_store.hpp"
#include "sha256/sha256.hpp"
#include "wideint/text_forms.hpp"

namespace pelorin::server {
namespace {

using nlohmann::json;

// A fresh database with one campaign, and the API over it.
class Fixture {
public:
    // The members are built in declaration order, and this list depends on it: store_ opens its
    // file under dir_.path(), and api_ takes store_ and metrics_. All three are declared above
    // api_, so reordering the fields would hand the constructors objects that are not built yet.
    Fixture(const std::string& begin, const std::string& end, std::uint64_t unit_size,
            const ServerPolicy& policy = production_policy())
        : store_(dir_.path() / "coordinator.db", -1), api_(store_, policy, metrics_) {
        // The end goes through parse_end_bound rather than parse_u128, so "2^128", one past the
        // largest 128-bit value, is accepted and carried by the end_is_2_128 flag.
        const EndBound e = parse_end_bound(end);
        store_.add_campaign(CampaignDefinition{"c", UnitRange{parse_u128(begin), e.value, e.end_is_2_128}, unit_size});
        // Registration needs a challenge to use. The store's own cases show that each challenge
        // serves one registration, so this fixture registers exactly one worker.
        store_.add_challenge(Challenge{"x", "n", 1}, 60'000, 10);
        Registration r;
        r.challenge_id = "x";
        r.token_hash = "h";
        // The id is kept for complete() and for matching top_workers[0].worker_id. The token hash
        // "h" is what the operator test later sends as "Bearer h" to show that a worker's kind of
        // token is refused.
        worker_ = *store_.register_worker(r);
    }

    // The worker leases a unit and returns a result that passed the checks, or failed them.
    void complete(bool passed) {
        // Each call leases the next unit for the one worker, with a 60-second lease. In the
        // finished case, three calls give [0, 1000), [1000, 2000) and [2000, 2500). ASSERT_EQ in a
        // void helper returns only from complete(), not from the test.
        const ClaimOutcome l = store_.claim_unit(ClaimRequest{worker_, 1e6, "p", 60'000});
        ASSERT_EQ(l.kind, ClaimOutcome::Kind::granted);
        Submission s;
        s.worker_id = worker_;
        s.lease_id = l.lease_id;
        // body, record and comparable are all the same "{}". A failing result carries a reason; a
        // passing one carries an empty reason.
        s.body = s.record = s.comparable = "{}";
        s.passed = passed;
        s.reason = passed ? "" : "checksum_sum is wrong";
        store_.submit_result(s);
    }

    // Every request here comes from loopback with operator_port set, so the operator's figures
    // answer without a token. Pass if_none_match to exercise revalidation; it is left empty
    // otherwise.
    ApiReply get(const std::string& path, const QueryParams& query = {}, const std::string& if_none_match = "") {
        ApiRequest request;
        request.if_none_match = if_none_match;
        request.method = "GET";
        request.path = path;
        request.address = "127.0.0.1";
        request.query = query;
        request.operator_port = true;  // the operator's data are read here too
        return api_.handle(request);
    }
    ApiReply handle(const ApiRequest& request) { return api_.handle(request); }
    // EXPECT_EQ rather than ASSERT_EQ, so a non-200 body is still parsed. If that body is not
    // JSON, json::parse throws and fails the test there.
    json get_json(const std::string& path, const QueryParams& query = {}) {
        const ApiReply reply = get(path, query);
        EXPECT_EQ(reply.status, 200) << path << ": " << reply.body;
        return json::parse(reply.body);
    }
    const std::string& worker() const { return worker_; }

private:
    test::TempDir dir_;
    SqliteStore store_;
    Metrics metrics_;
    Api api_;
    std::string worker_;
};

// Every count of starts in the JSON is a string of digits.
void expect_decimal_strings(const json& doc, const std::string& where) {
    // Recursion builds a path for each leaf: object members add ".key" and array items add "[]".
    // For example, a starts figure in the summary's campaign array reaches the leaf check as
    // "summary.campaigns[].starts_total".
    if (doc.is_object() || doc.is_array()) {
        for (auto it = doc.begin(); it != doc.end(); ++it)
            expect_decimal_strings(*it, where + (doc.is_object() ? "." + it.key() : "[]"));
        return;
    }
    // A leaf counts as starts when its path holds "starts" but not "per_second", so rates may stay
    // JSON numbers. Counts of starts, the range bounds and unit figures must be non-empty strings
    // of digits only; a sign, point or exponent fails.
    const bool starts = where.find("starts") != std::string::npos && where.find("per_second") == std::string::npos;
    if (starts || where.ends_with(".begin") || where.ends_with(".end") || where.ends_with("validated_below") ||
        where.ends_with("units_total") || where.ends_with("unit_size")) {
        EXPECT_TRUE(doc.is_string() && !doc.get<std::string>().empty() &&
                    doc.get<std::string>().find_first_not_of("0123456789") == std::string::npos)
            << where << " is " << doc.dump();
    }
}

TEST(StatsEndpoints, CampaignFiguresAreExactAtEveryWidth) {
    // The exact decimal of 2^128. It is the whole range's starts_total, and the top of 0 to 2^128
    // in the third case.
    constexpr const char* k2To128 = "340282366920938463463374607431768211456";
    const struct Case {
        const char* what;
        const char* begin;
        const char* end;
        std::uint64_t unit_size;
        std::function<void(Fixture&)> make;
        // The summary's figures.
        const char* units_total;
        const char* starts_total;
        const char* validated;
        const char* set_aside;
        const char* open;
        double share_validated;
        const char* validated_below;
        // seconds_left depends on timing, so only its kind is compared.
        const char* seconds_left;  // "null", "0" or "> 0"
        // The campaign's activity: the worker's starts (empty: no top worker) and the latest
        // units listed.
        const char* top_starts;
        std::size_t latest_units;
    } cases[] = {
        {"an empty campaign", "1000", "6000", 1000, [](Fixture&) {}, "5", "5000", "0", "0", "5000", 0, "1000", "null", "",
         0},
        {"a finished campaign with a shorter last unit", "0", "2500", 1000,
         [](Fixture& f) {
             // Three completes cover [0, 2500): two whole units and a last one of 500 starts.
             // units_total is therefore 3, and all 2500 starts are validated.
             for (int i = 0; i < 3; ++i) f.complete(true);
         },
         "3", "2500", "2500", "0", "0", 1, "2500", "0", "2500", 3},
        {"2^128 starts, two units of 2^63 validated", "0", "2^128", std::uint64_t{1} << 63,
         [](Fixture& f) {
             f.complete(true);
             f.complete(true);
         },
         "36893488147419103232", k2To128, "18446744073709551616", "0", "340282366920938463444927863358058659840",
         5.421010862427522e-20, "18446744073709551616", "> 0", "18446744073709551616", 2},
        {"one unit validated, the last set aside by an established worker", "0", "2000", 1000,
         [](Fixture& f) {
             // [0, 1000) is validated, then three failing results on [1000, 2000) set it aside.
             // That leaves 1000 validated, 1000 set aside, nothing open, and a share of 0.5.
             f.complete(true);
             for (int i = 0; i < 3; ++i) f.complete(false);
         },
         "2", "2000", "1000", "1000", "0", 0.5, "1000", "> 0", "1000", 1},
    };
    // Each case builds its own Fixture, so it starts from a new temporary database.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f(c.begin, c.end, c.unit_size);
        c.make(f);

        const json summary = f.get_json("/api/v1/stats/summary");
        expect_decimal_strings(summary, "summary");
        // ASSERT_EQ stops the case before campaigns[0] is read from a list without exactly one
        // entry.
        ASSERT_EQ(summary.at("campaigns").size(), 1u) << summary.dump();
        const json& s = summary["campaigns"][0];
        EXPECT_EQ(s.at("units_total"), c.units_total);
        EXPECT_EQ(s.at("starts_total"), c.starts_total);
        EXPECT_EQ(s.at("starts_validated"), c.validated);
        EXPECT_EQ(s.at("starts").at("validated"), c.validated);
        EXPECT_EQ(s.at("starts").at("set_aside"), c.set_aside);
        EXPECT_EQ(s.at("starts").at("open"), c.open);
        // In every case here, complete() submits straight after claiming, so no unit is left
        // leased or pending.
        EXPECT_EQ(s.at("starts").at("leased"), "0");
        EXPECT_EQ(s.at("starts").at("pending"), "0");
        EXPECT_DOUBLE_EQ(s.at("share_validated").get<double>(), c.share_validated);
        EXPECT_EQ(s.at("validated_below"), c.validated_below);
        const json& left = s.at("seconds_left");
        // Any non-null, non-zero value is labelled "> 0", including a negative one.
        const std::string left_kind = left.is_null() ? "null" : left.get<double>() == 0 ? "0" : "> 0";
        EXPECT_EQ(left_kind, c.seconds_left) << left.dump();

        const json activity = f.get_json("/api/v1/stats/campaign", {{"campaign", "c"}});
        expect_decimal_strings(activity, "campaign");
        // Without an hours parameter the campaign endpoint returns 168 hourly rows, and that count
        // is checked here.
        EXPECT_EQ(activity.at("hours").size(), 168u) << "a week of hours, the empty ones too";
        const json& top = activity.at("top_workers");
        if (*c.top_starts == '\0') {
            EXPECT_TRUE(top.empty()) << top.dump();
        } else {
            ASSERT_EQ(top.size(), 1u) << top.dump();
            EXPECT_EQ(top[0].at("worker_id"), f.worker());
            EXPECT_EQ(top[0].at("starts_validated"), c.top_starts);
        }
        EXPECT_EQ(activity.at("latest_units").size(), c.latest_units);
        // The hours hold what was validated: within this run, one hour (or two across a
        // change of hour), adding up to the starts validated.
        std::vector<std::string> busy;
        for (const json& h : activity["hours"])
            if (h.at("starts_validated") != "0") busy.push_back(h["starts_validated"]);
        // An empty campaign has no busy hour. busy.size() is then 0, so only the at-most-two check
        // applies.
        if (busy.size() == 1) {
            EXPECT_EQ(busy[0], c.validated);
        } else {
            EXPECT_LE(busy.size(), 2u);
        }

        const json op = f.get_json("/api/v1/stats/operator");
        // set_aside.total is a JSON number, not a decimal string. It is 1 only in the last case,
        // the one unit set aside.
        EXPECT_EQ(op.at("set_aside").at("total"), std::string(c.set_aside) == "0" ? 0 : 1) << op.dump();
    }
}

TEST(StatsEndpoints, MalformedOrOutOfRangeParametersGet400) {
    Fixture f("0", "1000", 1000);
    // 257 bytes, one past the 256-byte limit the error names.
    const std::string long_name(257, 'c');
    const struct {
        const char* path;
        QueryParams query;
        const char* error;
    } cases[] = {
        {"/api/v1/stats/summary", {{"campaign", "c"}}, "unknown query parameter campaign"},
        {"/api/v1/stats/campaign", {}, "query parameter campaign is required"},
        {"/api/v1/stats/campaign", {{"campaign", ""}}, "query parameter campaign is required"},
        {"/api/v1/stats/campaign", {{"campaign", long_name}}, "query parameter campaign is longer than 256 bytes"},
        {"/api/v1/stats/campaign", {{"campaign", "c"}, {"campaign", "d"}},
         "query parameter campaign is given more than once"},
        {"/api/v1/stats/campaign", {{"campaign", "c"}, {"hours", "0"}},
         "query parameter hours must be a whole number from 1 to 168"},
        {"/api/v1/stats/campaign", {{"campaign", "c"}, {"hours", "169"}},
         "query parameter hours must be a whole number from 1 to 168"},
        {"/api/v1/stats/campaign", {{"campaign", "c"}, {"hours", "-1"}},
         "query parameter hours must be a whole number from 1 to 168"},
        {"/api/v1/stats/campaign", {{"campaign", "c"}, {"hours", "1e2"}},
         "query parameter hours must be a whole number from 1 to 168"},
        {"/api/v1/stats/campaign", {{"campaign", "c"}, {"hours", ""}},
         "query parameter hours must be a whole number from 1 to 168"},
        {"/api/v1/stats/campaign", {{"campaign", "c"}, {"hours", "99999999999999999999"}},
         "query parameter hours must be a whole number from 1 to 168"},
        {"/api/v1/stats/campaign", {{"campaign", "c"}, {"top", "101"}},
         "query parameter top must be a whole number from 1 to 100"},
        {"/api/v1/stats/campaign", {{"campaign", "c"}, {"latest", " 5"}},
         "query parameter latest must be a whole number from 1 to 100"},
        {"/api/v1/stats/campaign", {{"campaign", "c"}, {"Hours", "5"}}, "unknown query parameter Hours"},
        {"/api/v1/stats/operator", {{"limit", "501"}}, "query parameter limit must be a whole number from 1 to 500"},
        {"/api/v1/stats/operator", {{"hours", "0"}}, "query parameter hours must be a whole number from 1 to 168"},
        {"/api/v1/stats/operator", {{"x\n\x01", "1"}}, "unknown query parameter x??"},
        {"/api/v1/stats/volunteer", {}, "give one of the query parameters name, team or worker"},
        {"/api/v1/stats/volunteer", {{"name", "Ada"}, {"team", "T"}}, "give one of the query parameters name, team or worker"},
        {"/api/v1/stats/volunteer", {{"name", "Ada"}, {"name", "Bea"}}, "query parameter name is given more than once"},
        {"/api/v1/stats/volunteer", {{"team", long_name}}, "query parameter team is longer than 256 bytes"},
        {"/api/v1/stats/volunteer", {{"worker", "w-1"}, {"hours", "0"}},
         "query parameter hours must be a whole number from 1 to 168"},
    };
    for (const auto& c : cases) {
        std::string shown = c.path;
        // Values are cut to 20 characters so the 257-byte name does not flood the failure message.
        // Repeated names stay as separate entries, which is how "given more than once" is sent.
        for (const auto& [name, value] : c.query) shown += " " + name + "=" + value.substr(0, 20);
        const ApiReply reply = f.get(c.path, c.query);
        EXPECT_EQ(reply.status, 400) << shown << ": " << reply.body;
        // The body must equal nlohmann's dump of {"error": ...} byte for byte. In the
        // control-character case each unprintable byte of the name comes back as '?'.
        EXPECT_EQ(reply.body, json({{"error", c.error}}).dump()) << shown;
    }
    // Parameters within range are answered; an unknown campaign is 404, not 400.
    EXPECT_EQ(f.get("/api/v1/stats/campaign", {{"campaign", "c"}, {"hours", "168"}, {"top", "1"}, {"latest", "100"}}).status,
              200);
    // A well-formed query naming no campaign is 404 with its own error text, not one of the 400s
    // above.
    const ApiReply unknown = f.get("/api/v1/stats/campaign", {{"campaign", "nope"}});
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.body, R"({"error":"no campaign named nope"})");
    EXPECT_EQ(f.get("/api/v1/stats/volunteer", {{"name", "Anonymous"}}).body,
              R"({"error":"anonymous workers are found by their worker id"})");
    EXPECT_EQ(f.get("/api/v1/stats/volunteer", {{"team", "Nobody"}}).body, R"({"error":"no team named Nobody"})");
    EXPECT_EQ(f.get("/api/v1/stats/volunteer", {{"worker", "w-999"}}).status, 404);
    // find answers a name it does not know with all three flags false. A missing q is 400.
    EXPECT_EQ(f.get("/api/v1/stats/find", {{"q", "Nobody"}}).body, R"({"q":"Nobody","volunteer":false,"team":false,"worker":false})");
    EXPECT_EQ(f.get("/api/v1/stats/find", {}).status, 400);
}

// Operator data answer on the operator's port, or on the workers' port to the operator token
// (bearer, or basic authentication's password, any user name); otherwise 401 with a basic
// challenge (a browser asks for the token), or 404 when the server has no token.
TEST(StatsEndpoints, OperatorDataNeedTheOperatorsPortOrToken) {
    // The policy holds only the SHA-256 hex of the token. The cases send the token in clear, and
    // the server must hash it to match.
    ServerPolicy with_token = production_policy();
    with_token.operator_token_hash = sha256_hex("operator-secret-token");
    // no_token keeps production_policy() unchanged. Off the operator's port, its cases expect 404
    // for the operator view and data, even with the right token.
    Fixture f("0", "1000", 1000, with_token), no_token("0", "1000", 1000);
    struct Case {
        const char* what;
        // A reference, so the case table must not outlive f and no_token.
        Fixture& fixture;
        std::string method, path;
        QueryParams query;
        bool operator_port;
        // Authorization is a list, so a header sent twice can be modeled; the "token twice" case
        // expects 401.
        std::vector<std::string> authorization;
        int status;
    };
    // base64 of "op:operator-secret-token", ":operator-secret-token", "operator-secret-token".
    const std::string basic = "Basic b3A6b3BlcmF0b3Itc2VjcmV0LXRva2Vu";
    const std::string basic_no_user = "Basic Om9wZXJhdG9yLXNlY3JldC10b2tlbg==";
    const std::string basic_no_colon = "Basic b3BlcmF0b3Itc2VjcmV0LXRva2Vu";
    const Case cases[] = {
        {"the view without a token", f, "GET", "/", {{"view", "operator"}}, false, {}, 401},
        {"the data without a token", f, "GET", "/api/v1/stats/operator", {}, false, {}, 401},
        {"a wrong bearer token", f, "GET", "/api/v1/stats/operator", {}, false, {"Bearer operator-secret-tokeN"}, 401},
        {"a worker's kind of token", f, "GET", "/api/v1/stats/operator", {}, false, {"Bearer h"}, 401},
        {"the token twice", f, "GET", "/api/v1/stats/operator", {}, false,
         {"Bearer operator-secret-token", "Bearer operator-secret-token"}, 401},
        {"basic without a colon", f, "GET", "/api/v1/stats/operator", {}, false, {basic_no_colon}, 401},
        {"basic not base64", f, "GET", "/api/v1/stats/operator", {}, false, {"Basic !!!!"}, 401},
        {"the bearer token", f, "GET", "/api/v1/stats/operator", {}, false, {"Bearer operator-secret-token"}, 200},
        {"basic with a user", f, "GET", "/", {{"view", "operator"}}, false, {basic}, 200},
        {"basic without a user", f, "GET", "/api/v1/stats/operator", {}, false, {basic_no_user}, 200},
        {"the public page", f, "GET", "/", {}, false, {}, 200},
        {"the operator's port", f, "GET", "/api/v1/stats/operator", {}, true, {}, 200},
        {"no token: the view", no_token, "GET", "/", {{"view", "operator"}}, false, {}, 404},
        {"no token: the data", no_token, "GET", "/api/v1/stats/operator", {}, false, {"Bearer operator-secret-token"}, 404},
        {"no token: the operator's port", no_token, "GET", "/", {{"view", "operator"}}, true, {}, 200},
        {"the worker API on the operator's port", no_token, "GET", "/api/v1/register/challenge", {}, true, {}, 404},
        {"a lease on the operator's port", no_token, "POST", "/api/v1/leases/acquire", {}, true, {"Bearer h"}, 404},
        {"metrics on the operator's port", no_token, "GET", "/metrics", {}, true, {}, 200},
    };
    // Requests go through handle() rather than get(), because get() always sets operator_port,
    // while these cases choose it.
    for (const Case& c : cases) {
        ApiRequest request;
        request.method = c.method;
        request.path = c.path;
        request.address = "127.0.0.1";
        request.query = c.query;
        request.operator_port = c.operator_port;
        request.authorization = c.authorization;
        const ApiReply reply = c.fixture.handle(request);
        EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body;
        // Each 401 must carry exactly one header, WWW-Authenticate. rfind(..., 0) == 0 is a prefix
        // test for "Basic realm=".
        if (reply.status == 401) {
            ASSERT_EQ(reply.headers.size(), 1u) << c.what;
            EXPECT_EQ(reply.headers[0].first, "WWW-Authenticate") << c.what;
            EXPECT_EQ(reply.headers[0].second.rfind("Basic realm=", 0), 0u) << c.what;
        }
    }
}

TEST(StatsEndpoints, ThePageIsEmbeddedWithChartJsAndRevalidatedByItsETag) {
    Fixture f("0", "1000", 1000);
    const ApiReply page = f.get("/");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
    EXPECT_NE(page.body.find("/assets/page.js"), std::string::npos);
    // The file named by PELORIN_CHART_JS is read in binary mode so that line endings are not
    // translated before the byte comparison.
    std::ifstream file(PELORIN_CHART_JS, std::ios::binary);
    const std::string chart((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const ApiReply served = f.get("/assets/chart.js");
    EXPECT_EQ(served.status, 200);
    // EXPECT_TRUE rather than EXPECT_EQ keeps the whole script out of the failure message.
    EXPECT_TRUE(served.body == chart) << "the embedded Chart.js differs from " << PELORIN_CHART_JS;
    EXPECT_EQ(f.get("/assets/none.js").status, 404);
    EXPECT_EQ(f.get("/assets/").status, 404);

    std::string etag, policy;
    // If a header repeats, the last value seen is kept.
    for (const auto& [name, value] : page.headers) {
        if (name == "ETag") etag = value;
        if (name == "Content-Security-Policy") policy = value;
    }
    EXPECT_NE(policy.find("default-src 'none'"), std::string::npos) << policy;
    ASSERT_FALSE(etag.empty());
    // Sending the page's own ETag back as If-None-Match gives 304 with an empty body. Any other
    // tag, as on the last line, gives the full page again.
    const ApiReply unchanged = f.get("/", {}, etag);
    EXPECT_EQ(unchanged.status, 304);
    EXPECT_TRUE(unchanged.body.empty());
    EXPECT_EQ(f.get("/", {}, "\"other\"").status, 200);
}

}  // namespace
}  // namespace pelorin::server
