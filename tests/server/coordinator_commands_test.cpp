// pelorin-coordinator's operator commands on a real database: campaigns, status, workers,
// export, backup, and what they refuse.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <fstream>

#include "server/store/sqlite_db.hpp"
#include "tests/server/lease_calls.hpp"
#include "tests/support/coordinator_process.hpp"

namespace pelorin::test_support {
namespace {

using nlohmann::json;

TEST(CoordinatorCommands, CampaignsAreAddedPausedAndShownInStatus) {
    CoordinatorProcess c;
    EXPECT_EQ(run_ok(c, {"campaign", "add", "--begin", "2^40", "--end", "0x10000100000", "--unit-size", "2^20"}),
              "Added campaign campaign-1: [1099511627776, 1099512676352) in units of 1048576 starts, 1 units\n");
    EXPECT_EQ(run_ok(c, {"campaign", "add", "--name", "top", "--begin", "340282366920938463463374607431768211446",
                         "--end", "2^128", "--unit-size", "4"}),
              "Added campaign top: [340282366920938463463374607431768211446, 340282366920938463463374607431768211456) "
              "in units of 4 starts, 3 units\n");
    run_ok(c, {"campaign", "pause", "top"});
    const json status = json::parse(run_ok(c, {"status", "--json"}));
    ASSERT_EQ(status.at("campaigns").size(), 2u) << status.dump();
    const json& top = status.at("campaigns").at(1);
    EXPECT_EQ(top.at("name"), "top");
    EXPECT_EQ(top.at("begin"), "340282366920938463463374607431768211446");
    EXPECT_EQ(top.at("end"), "340282366920938463463374607431768211456");
    EXPECT_EQ(top.at("unit_size"), "4");
    EXPECT_EQ(top.at("paused"), true);
    EXPECT_EQ(top.at("starts_validated"), "0");
    for (const char* state : {"open", "leased", "validated", "pending", "set_aside"})
        EXPECT_EQ(top.at("units").at(state), 0) << state;
    run_ok(c, {"campaign", "resume", "top"});
    EXPECT_EQ(json::parse(run_ok(c, {"status", "--json"})).at("campaigns").at(1).at("paused"), false);
    const std::string text = run_ok(c, {"status"});
    EXPECT_NE(text.find("Campaign top  [340282366920938463463374607431768211446, "
                        "340282366920938463463374607431768211456)  in units of 4 starts  running"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Workers active in the last hour: 0"), std::string::npos) << text;
}

TEST(CoordinatorCommands, BadInputGetsItsMessageAndChangesNothing) {
    CoordinatorProcess c;
    run_ok(c, {"campaign", "add", "--name", "a", "--begin", "0", "--end", "10", "--unit-size", "5"});
    const struct {
        std::vector<std::string> args;
        int status;
        const char* message;
    } cases[] = {
        {{"campaign", "add", "--name", "a", "--begin", "0", "--end", "10", "--unit-size", "5"}, 2,
         "a campaign named a exists\n"},
        {{"campaign", "add", "--begin", "10", "--end", "5", "--unit-size", "1"}, 2, "range end is below begin\n"},
        {{"campaign", "add", "--begin", "0", "--end", "5", "--unit-size", "0"}, 2, "unit size must be at least 1\n"},
        {{"campaign", "add", "--begin", "0", "--end", "5", "--unit-size", "2^64"}, 2, "unit size exceeds 64 bits\n"},
        {{"campaign", "add", "--begin", "12x", "--end", "5", "--unit-size", "1"}, 2,
         "integer exceeds 128 bits or is malformed\n"},
        {{"campaign", "pause", "nope"}, 2, "no campaign named nope\n"},
        {{"workers", "ban", "w-7", "--reason", "r"}, 2, "no worker w-7\n"},
        {{"workers", "ban", "--network", "203.0.113/24", "--reason", "r"}, 2,
         "a network is written ADDRESS/PREFIX, for example 203.0.113.0/24 or 2001:db8::/32: 203.0.113/24\n"},
        {{"workers", "ban", "--reason", "r"}, 2, "name a worker (w-N), --network CIDR or --hardware HASH\n"},
        {{"workers", "unban", "--hardware", "abc"}, 2, "no ban of machine abc\n"},
        {{"invalidate", "--worker", "w-7"}, 2, "no worker w-7\n"},
        {{"invalidate", "--worker", "w-7", "--since", "last week"}, 2,
         "a time is written 2026-12-10T14:00:31Z (UTC) or 2026-12-10: last week\n"},
        {{"--database", "postgres:x", "status"}, 2,
         "unknown database URL postgres:x; use sqlite:PATH or postgresql://[USER@]HOST[:PORT]/DATABASE\n"},
    };
    for (const auto& k : cases) EXPECT_EQ(run_ok(c, k.args, k.status), k.message);
    // A database that does not answer at start: named (without its password), exit 1.
    const std::vector<std::string> serve = {"serve", "--listen", "127.0.0.1:0", "--tls-cert", c.certificate().string(),
                                            "--tls-key", c.key().string()};
    for (const std::vector<std::string>& command : {std::vector<std::string>{"status"}, serve}) {
        std::vector<std::string> args = {"--database", "postgresql://pelorin:s3cret@127.0.0.1:1/campaign"};
        args.insert(args.end(), command.begin(), command.end());
        const std::string err = run_ok(c, args, 1);
        EXPECT_EQ(err.rfind("cannot connect to the database postgresql://pelorin:***@127.0.0.1:1/campaign: ", 0), 0u)
            << err;
    }
    const json status = json::parse(run_ok(c, {"status", "--json"}));
    EXPECT_EQ(status.at("campaigns").size(), 1u) << "nothing was added: " << status.dump();
    EXPECT_EQ(run_ok(c, {"workers"}), "No worker has registered yet\n");
    EXPECT_EQ(run_ok(c, {"export"}), "");
    EXPECT_EQ(run_ok(c, {"--version"}), "pelorin-coordinator " PELORIN_VERSION "\n");
}

TEST(CoordinatorCommands, ANewerDatabaseIsRefusedAndBackupCopiesIt) {
    CoordinatorProcess c;
    run_ok(c, {"campaign", "add", "--name", "kept", "--begin", "0", "--end", "100", "--unit-size", "10"});
    const std::filesystem::path copy = c.folder() / "copy.db";
    EXPECT_EQ(run_ok(c, {"backup", copy.string()}), "Wrote a copy of the database to " + copy.string() + "\n");
    EXPECT_EQ(run_ok(c, {"backup", copy.string()}, 2), "the backup file " + copy.string() + " exists; name a new file\n");
    const json copied = json::parse(run_ok(c, {"--database", "sqlite:" + copy.string(), "status", "--json"}));
    EXPECT_EQ(copied.at("campaigns").at(0).at("name"), "kept");

    {
        server::SqliteDb db(c.database());
        db.exec("PRAGMA user_version = 99");
    }
    const std::string refused = run_ok(c, {"status"}, 1);
    EXPECT_NE(refused.find("has schema version 99; this program knows versions up to"), std::string::npos) << refused;
}

// The operator's page configuration is read strictly before serve starts: a file that is not
// of its form stops it with the reason (status 2), and nothing is served.
TEST(CoordinatorCommands, AnUnusablePageConfigurationStopsServeWithItsReason) {
    CoordinatorProcess c;
    run_ok(c, {"campaign", "add", "--name", "kept", "--begin", "0", "--end", "100", "--unit-size", "10"});
    struct Case {
        const char* text;
        const char* reason;
    };
    const Case cases[] = {
        {"not json", "is not JSON"},
        {R"({"title":"A","theme":"dark"})", "has a member theme (only title, description and downloads)"},
        {R"({"title":5})", "its title is not a text"},
        {R"({"title":""})", "its title is empty"},
        {R"x({"downloads":[{"label":"Get it","url":"javascript:alert(1)"}]})x", "its download 1's url is not an http or https address"},
        {R"({"downloads":[{"label":"Get it"}]})", "its download 1 is not {\"label\":...,\"url\":...}"},
        {R"({"description":"a\u0007b"})", "its description holds a control character"},
    };
    const std::filesystem::path file = c.folder() / "page.json";
    for (const Case& k : cases) {
        std::ofstream(file, std::ios::trunc) << k.text;
        const CommandResult r = c.command({"serve", "--listen", "127.0.0.1:0", "--page-config", file.string()});
        EXPECT_EQ(r.status, 2) << k.text << "\n" << r.out << r.err;
        EXPECT_NE(r.err.find("the page configuration " + file.string() + ": "), std::string::npos) << k.text << r.err;
        EXPECT_NE(r.err.find(k.reason), std::string::npos) << k.text << "\n" << r.err;
    }
    const CommandResult missing = c.command({"serve", "--listen", "127.0.0.1:0", "--page-config", (c.folder() / "none.json").string()});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("cannot be read"), std::string::npos) << missing.err;
}

TEST(CoordinatorCommands, TheDatabaseItsLogAndSecretsAreTheOwnersAlone) {
    namespace fs = std::filesystem;
    const auto mode = [](const fs::path& file) {
        struct stat st {};
        EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
        return st.st_mode & 0777;
    };
    // An operator's shell that lets everyone read what it makes.
    const mode_t was = ::umask(022);
    CoordinatorProcess c;
    run_ok(c, {"campaign", "add", "--begin", "0", "--end", "100", "--unit-size", "10"});
    c.serve();
    for (const char* suffix : {"", "-wal", "-shm"})
        EXPECT_EQ(mode(c.database().string() + suffix), 0600u) << suffix;
    const fs::path backup = c.folder() / "backup.db";
    run_ok(c, {"backup", backup.string()});
    EXPECT_EQ(mode(backup), 0600u);
    EXPECT_EQ(c.stop(), 0);
    // A database left readable by an older version is closed to others when next opened.
    fs::permissions(c.database(), fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
    run_ok(c, {"status"});
    EXPECT_EQ(mode(c.database()), 0600u);

    // A PostgreSQL password from a file that only its owner reads, for PostgreSQL alone.
    const fs::path password = c.folder() / "password";
    std::ofstream(password) << "s3cret\n";
    fs::permissions(password, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const std::vector<std::string> pg = {"--database", "postgresql://pelorin@127.0.0.1:1/campaign",
                                         "--database-password-file", password.string(), "status"};
    EXPECT_EQ(run_ok(c, pg, 2), "the password file " + password.string() + " may be read by others (mode 0640): chmod 600 " +
                                    password.string() + "\n");
    fs::permissions(password, fs::perms::owner_read | fs::perms::owner_write);
    const std::string unreachable = run_ok(c, pg, 1);
    EXPECT_EQ(unreachable.rfind("cannot connect to the database postgresql://pelorin@127.0.0.1:1/campaign?password=***: ", 0), 0u)
        << unreachable;
    EXPECT_EQ(unreachable.find("s3cret"), std::string::npos);
    EXPECT_EQ(run_ok(c, {"--database-password-file", password.string(), "status"}, 2),
              "--database-password-file is for a PostgreSQL database\n");
    ::umask(was);
}

}  // namespace
}  // namespace pelorin::test_support
