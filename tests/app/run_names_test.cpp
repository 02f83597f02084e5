// The volunteer's name and team on a real `pelorin-worker run` against the real development
// coordinator: sent and seen by the server, kept for the next run, the registration body of a
// worker without a name unchanged, and a coordinator that does not know names.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>

#include "scoped_env.hpp"
#include "tests/app/worker_process.hpp"
#include "tests/support/coordinator_process.hpp"
#include "tests/support/program_run.hpp"

namespace pelorin {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::WorkerProcess;
using test_support::DevCoordinatorProcess;

// One small unit: the run ends with the campaign complete within seconds.
const std::vector<std::string> kOneUnit = {"--difficulty-bits", "8", "--begin", "2^40", "--end", "1099780063232",
                                           "--unit-size", "2^28"};

// Keeps the recorded requests whose path equals `path` exactly, in the order the coordinator
// recorded them. The method is not filtered, so a caller that cares checks it, as the PUT check
// below does. An empty result means no such request was made.
std::vector<test_support::RecordedRequest> requests_to(const DevCoordinatorProcess& c, const std::string& path) {
    std::vector<test_support::RecordedRequest> out;
    for (const auto& r : c.requests())
        if (r.path == path) out.push_back(r);
    return out;
}

// The server's own listing of its workers, from its database.
json listed_workers(const DevCoordinatorProcess& c, const test::TempDir& scratch) {
    // Runs the coordinator program as a separate process on the sqlite database in the running
    // coordinator's state folder, so the listing comes from what the server stored and not from
    // the replies it sent. A nonzero status is reported but parsing still goes ahead, and
    // json::parse or at("workers") throws if the output is not JSON with that member.
    const auto r = test_support::run_program({test_support::coordinator_binary(), "--database",
                                              "sqlite:" + (c.state_dir() / "coordinator.db").string(), "workers", "--json"},
                                             scratch.path() / "out", scratch.path() / "err");
    EXPECT_EQ(r.status, 0) << r.err;
    return json::parse(r.out).at("workers");
}

// Runs `status` on the same data folder and returns its output. A nonzero exit is reported, but
// the output is still returned so the caller's own find check can print it.
std::string status_of(const test::TempDir& data) {
    WorkerProcess status({"status"}, {data.path(), "/nonexistent"});
    EXPECT_EQ(status.wait(), 0) << status.output();
    return status.output();
}

// The nickname comes from an argument and the team from PELORIN_TEAM, so both routes into the
// worker's settings are taken in a single run.
TEST(RunNames, ANameAndTeamReachTheServerAndAreKeptForTheNextRun) {
    DevCoordinatorProcess coordinator(kOneUnit);
    test::TempDir data, scratch;
    {
        WorkerProcess worker(test::run_args(coordinator, {"--nickname", "Ada Lovelace"}),
                             {data.path(), coordinator.ca_file(), false, std::nullopt, {"PELORIN_TEAM=Analytical Engines"}});
        EXPECT_EQ(worker.wait(), 0) << worker.output();
        EXPECT_NE(worker.output().find("Name on the campaign's page: Ada Lovelace \xC2\xB7 team Analytical Engines."),
                  std::string::npos)
            << worker.output();
    }
    const auto registrations = requests_to(coordinator, "/api/v1/workers/register");
    ASSERT_EQ(registrations.size(), 1u);
    // The registration carries only the nickname, placed between solution and client_id; the team
    // reaches the server only through the PUT checked below.
    EXPECT_NE(registrations[0].body.find(R"("solution":")"), std::string::npos);
    EXPECT_NE(registrations[0].body.find(R"(","nickname":"Ada Lovelace","client_id":")"), std::string::npos)
        << registrations[0].body;
    const auto puts = requests_to(coordinator, "/api/v1/workers/me");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].method, "PUT");
    // An exact string compare, so the key order and the compact spacing of the body are part of
    // what is checked.
    EXPECT_EQ(puts[0].body, R"({"nickname":"Ada Lovelace","team":"Analytical Engines"})");
    const json workers = listed_workers(coordinator, scratch);
    ASSERT_EQ(workers.size(), 1u);
    EXPECT_EQ(workers[0].at("nickname"), "Ada Lovelace");
    EXPECT_EQ(workers[0].at("team"), "Analytical Engines");
    EXPECT_EQ(test::campaign_difference(coordinator), "");
    const std::string status = status_of(data);
    // The label column is padded with spaces, and the expected text must match that padding
    // character for character.
    EXPECT_NE(status.find("Name          Ada Lovelace (the coordinator has it)\nTeam          Analytical Engines (the coordinator has it)\n"),
              std::string::npos)
        << status;

    // The next run names no one: the kept names are used, and nothing is sent again.
    coordinator.clear_requests();
    // Same data folder, no names given: the stored identity and names must be enough, so neither a
    // registration nor a PUT may appear after the cleared request log.
    WorkerProcess again(test::run_args(coordinator), {data.path(), coordinator.ca_file()});
    EXPECT_EQ(again.wait(), 0) << again.output();
    EXPECT_TRUE(requests_to(coordinator, "/api/v1/workers/me").empty());
    EXPECT_TRUE(requests_to(coordinator, "/api/v1/workers/register").empty());
}

TEST(RunNames, WithoutANameTheRegistrationBodyIsAsItWasAndNothingMoreIsSent) {
    DevCoordinatorProcess coordinator(kOneUnit);
    test::TempDir data;
    WorkerProcess worker(test::run_args(coordinator), {data.path(), coordinator.ca_file()});
    EXPECT_EQ(worker.wait(), 0) << worker.output();
    const auto registrations = requests_to(coordinator, "/api/v1/workers/register");
    ASSERT_EQ(registrations.size(), 1u);
    // regex_match must match the whole body, so any extra member such as a team, or a change in
    // key order, fails the test. Hex fields have fixed lengths of 32 and 64 digits.
    static const std::regex kBody(
        R"(\{"challenge_id":"c-[0-9a-f]+","solution":"[0-9]+","nickname":"Anonymous","client_id":"[0-9a-f]{32}",)"
        R"("hardware_hash":"[0-9a-f]{64}","build_hash":"[0-9a-f]{64}"\})");
    EXPECT_TRUE(std::regex_match(registrations[0].body, kBody)) << registrations[0].body;
    EXPECT_TRUE(requests_to(coordinator, "/api/v1/workers/me").empty());
    // The second status_of call is in the streamed failure message, which gtest evaluates only
    // when the check fails, so a passing test starts the status process once.
    EXPECT_NE(status_of(data).find("Name          none chosen, shown as Anonymous (the coordinator has it)\nTeam          none"),
              std::string::npos)
        << status_of(data);
}

TEST(RunNames, ACoordinatorWithoutNamesLeavesTheWorkerWorking) {
    DevCoordinatorProcess coordinator(kOneUnit);
    // The fault allows up to five 404 replies on /workers/me, but the check below expects exactly
    // one request, so the worker must not ask again after a 404.
    coordinator.post_fault(R"({"path":"/api/v1/workers/me","count":5,"action":"status","status":404,"body":"{\"error\":\"no such endpoint\"}"})");
    test::TempDir data;
    WorkerProcess worker(test::run_args(coordinator, {"--team", "Analytical Engines"}), {data.path(), coordinator.ca_file()});
    EXPECT_EQ(worker.wait(), 0) << worker.output();
    EXPECT_NE(worker.output().find("This coordinator does not show names or teams; working on without them."),
              std::string::npos)
        << worker.output();
    EXPECT_EQ(requests_to(coordinator, "/api/v1/workers/me").size(), 1u) << "a 404 is not asked again";
    EXPECT_EQ(test::campaign_difference(coordinator), "");
    // The team the coordinator would not take is kept locally and reported as still to be sent.
    EXPECT_NE(status_of(data).find("Team          Analytical Engines (sent at the next run)"), std::string::npos);
}

// A name only the coordinator can refuse (not in NFC: the worker does not normalise) costs the
// name, never the work: the worker registers without it and says why.
TEST(RunNames, ANameTheCoordinatorRefusesLeavesTheWorkerWorkingAnonymously) {
    DevCoordinatorProcess coordinator(kOneUnit);
    test::TempDir data, scratch;
    WorkerProcess worker(test::run_args(coordinator, {"--nickname", "Jose\xCC\x81"}), {data.path(), coordinator.ca_file()});
    EXPECT_EQ(worker.wait(), 0) << worker.output();
    EXPECT_NE(worker.output().find("The coordinator refused the name or team: "), std::string::npos) << worker.output();
    EXPECT_NE(worker.output().find("NFC"), std::string::npos) << worker.output();
    // The refused name must not cost any work: the campaign still finishes, and the server lists
    // the worker under the default name.
    EXPECT_EQ(test::campaign_difference(coordinator), "");
    const json workers = listed_workers(coordinator, scratch);
    ASSERT_EQ(workers.size(), 1u);
    EXPECT_EQ(workers[0].at("nickname"), "Anonymous");
}

TEST(RunNames, ANameThatIsNoNameIsABadArgument) {
    test::TempDir data;
    // Each argument set is invalid on its own, and a 33-character team shows that length is
    // refused. The loop reuses one data folder for every case.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--nickname", "a\x1b[2Jb"},
                                                 {"--team", std::string(33, 't')},
                                                 {"--nickname", "evil\xe2\x80\xae" "gnp"},
                                                 {"--nickname", "say \"hi\""}}) {
        std::vector<std::string> argv = {"run", "--coordinator", "127.0.0.1:9"};
        argv.insert(argv.end(), args.begin(), args.end());
        WorkerProcess worker(argv, {data.path(), "/nonexistent"});
        // Exit status 2 marks a bad argument; args[1] names the offending value in the failure
        // message.
        EXPECT_EQ(worker.wait(), 2) << args[1] << worker.output();
    }
    // No refused run may write settings, so a bad name never reaches a later run.
    EXPECT_FALSE(std::filesystem::exists(data.path() / "PelorinWorker" / "settings.json"));
}

}  // namespace
}  // namespace pelorin
