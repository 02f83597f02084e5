// pelorin-coordinator: the campaign server and the operator's commands on its database.
#include <CLI/CLI.hpp>
#include <sys/stat.h>

#include <filesystem>
#include <iostream>
#include <utility>
#include <stdexcept>

#include "server/command_status.hpp"
#include "server/listen_address.hpp"
#include "server/operator_commands.hpp"
#include "server/operator_token.hpp"
#include "server/policy_flags.hpp"
#include "server/serve_command.hpp"
#include "server/store/database_url.hpp"
#include "server/store/open_store.hpp"
#include "server/store/password_file.hpp"

namespace {

using namespace pelorin::server;

}  // namespace

// Builds the command tree with CLI11 and parses it. Then, inside run_reporting_errors, it opens
// the store and dispatches on whichever subcommand parsed.
int main(int argc, char** argv) {
    // The database, its -wal and -shm, and backups hold every token hash and address: they are
    // made for their owner alone, whatever umask the operator's shell has.
    ::umask(077);
    CLI::App app{"Campaign server of the 3x+1 verification campaign: the worker API over TLS, and the operator's "
                 "commands on its database",
                 "pelorin-coordinator"};
    // PELORIN_VERSION must be a string literal, since it is joined to the text at compile time.
    app.set_version_flag("--version", "pelorin-coordinator " PELORIN_VERSION, "Print the program's name and version and exit");
    // Options of the program as a whole may also follow the subcommand.
    app.fallthrough();
    // Empty means default_database_url over --state-dir is used below.
    std::string database;
    std::string state_dir;
    app.add_option("--database", database,
                   "The database: sqlite:PATH (default: sqlite:coordinator.db in the data folder), or PostgreSQL for "
                   "several instances: postgresql://[USER@]HOST[:PORT]/DATABASE")
        ->type_name("URL");
    // Applied only to PostgreSQL URLs; naming it with a SQLite database is refused after parsing.
    std::string password_file;
    app.add_option("--database-password-file", password_file,
                   "PostgreSQL: a file (mode 0600) holding the password, kept out of the command line; libpq's "
                   "PGPASSFILE works too")
        ->type_name("FILE");
    app.add_option("--state-dir", state_dir,
                   "The data folder (default: systemd's STATE_DIRECTORY, else the working folder)")
        ->type_name("DIR");
    // Exactly one top-level subcommand: none or two is a parse error and exits with status 2.
    app.require_subcommand(1);
    app.footer("Exit status: 0 done, 1 failure, 2 bad arguments or input.");

    // The policy flags bound below write into this policy, so any flag not given keeps its
    // production value.
    ServeOptions serve_options;
    serve_options.policy = production_policy();
    // Kept as text and turned into an address only when serve runs, so a bad address fails through
    // run_reporting_errors rather than the parser.
    std::string listen;
    CLI::App* serve_cmd = app.add_subcommand("serve", "Serve the worker API, the public page and the metrics over TLS "
                                                      "until SIGTERM; SIGHUP reloads the certificate and key");
    serve_cmd->add_option("--listen", listen, "Address and port, for example 0.0.0.0:443 or [::]:443")
        ->type_name("ADDR:PORT")
        ->required();
    serve_cmd->add_option("--tls-cert", serve_options.certificate, "PEM file: the certificate, then any intermediates")
        ->type_name("FILE")
        ->required();
    serve_cmd->add_option("--tls-key", serve_options.key, "PEM file: the certificate's private key")
        ->type_name("FILE")
        ->required();
    // Empty keeps /metrics on the main port.
    std::string metrics_listen;
    serve_cmd->add_option("--metrics-listen", metrics_listen,
                          "Serve /metrics over plain HTTP here instead of on the main port, for a monitoring system on "
                          "the same host (for example 127.0.0.1:9464)")
        ->type_name("ADDR:PORT");
    // Read and hashed only when serve runs; the policy keeps the hash, not the token.
    std::string operator_token_file;
    serve_cmd->add_option("--operator-token-file", operator_token_file,
                          "A file holding the operator token (at least 16 characters): with it, the operator's view and "
                          "data are served on the main port too, to whoever sends the token")
        ->type_name("FILE");
    add_policy_flags(*serve_cmd, serve_options.policy);

    CLI::App* init_cmd = app.add_subcommand(
        "init", "Create the database with its tables and no campaign (campaign add creates it too); every other "
                "command needs it to exist");

    // One of add, pause, resume or reopen is required.
    CLI::App* campaign_cmd = app.add_subcommand("campaign", "Add, pause, resume or reopen a campaign");
    campaign_cmd->require_subcommand(1);
    CampaignArgs campaign;
    CLI::App* add_cmd = campaign_cmd->add_subcommand("add", "Add a campaign: a range of starts within [0, 2^128)");
    add_cmd->add_option("--begin", campaign.begin, "First start (decimal, 0x hex or 2^k)")->required();
    add_cmd->add_option("--end", campaign.end, "Exclusive end (as --begin, or 2^128)")->required();
    add_cmd->add_option("--unit-size", campaign.unit_size, "Starts per unit (at most 2^64 - 1)")->required();
    add_cmd->add_option("--name", campaign.name, "Its name (default: campaign-N)")->type_name("TEXT");
    // Shared by pause, resume and reopen; only one of them parses in a run.
    std::string campaign_name;
    CLI::App* pause_cmd = campaign_cmd->add_subcommand("pause", "Stop handing out new units of a campaign");
    pause_cmd->add_option("NAME", campaign_name, "The campaign")->required();
    CLI::App* resume_cmd = campaign_cmd->add_subcommand("resume", "Hand out units of a paused campaign again");
    resume_cmd->add_option("NAME", campaign_name, "The campaign")->required();
    CLI::App* reopen_cmd = campaign_cmd->add_subcommand(
        "reopen", "Hand out a campaign's set-aside units again; their earlier refusals no longer count toward setting them aside");
    reopen_cmd->add_option("NAME", campaign_name, "The campaign")->required();

    // One flag for status, workers and export; only the subcommand that ran reads it.
    bool json = false;
    CLI::App* status_cmd = app.add_subcommand("status", "Campaigns, their units and pace, and the workers of the last hour");
    status_cmd->add_flag("--json", json, "One JSON object");

    CLI::App* workers_cmd =
        app.add_subcommand("workers", "Registered workers and the banned networks and machines; ban or unban");
    workers_cmd->add_flag("--json", json, "One JSON object");
    // Bound to the ID of ban and unban, to leases release --worker and to invalidate --worker.
    // Only one of these parses in a run.
    std::string worker_id;
    std::string ban_network_text;
    std::string ban_hardware_text;
    std::string ban_reason;
    CLI::App* ban_cmd = workers_cmd->add_subcommand(
        "ban", "Refuse a worker (403) and put its units in progress back; or refuse every registration from a network "
               "or a machine, and ban the workers registered from it");
    CLI::App* unban_cmd = workers_cmd->add_subcommand(
        "unban", "Accept a banned worker again, or registrations from a network or machine (its workers stay banned)");
    // ban and unban offer the same three ways to name a target, bound to the same variables.
    for (CLI::App* cmd : {ban_cmd, unban_cmd}) {
        CLI::Option* id = cmd->add_option("ID", worker_id, "The worker, as w-N (a ban covers this identity alone)");
        CLI::Option* network =
            cmd->add_option("--network", ban_network_text, "A network, for example 203.0.113.0/24 or 2001:db8::/48")
                ->type_name("CIDR");
        CLI::Option* hardware =
            cmd->add_option("--hardware", ban_hardware_text, "A machine, by the hardware hash workers --json shows")
                ->type_name("HASH");
        // These allow at most one of ID, --network and --hardware; naming none is caught after
        // parsing.
        id->excludes(network, hardware);
        network->excludes(hardware);
    }
    // Only ban requires a reason; unban passes the empty string on.
    ban_cmd->add_option("--reason", ban_reason, "Why, for the operators who read workers later")
        ->type_name("TEXT")
        ->required();

    CLI::App* leases_cmd = app.add_subcommand("leases", "Units in workers' hands (status lists them)");
    leases_cmd->require_subcommand(1);
    std::string lease_id;
    CLI::App* release_cmd = leases_cmd->add_subcommand(
        "release", "End a live lease now, so its unit goes to the next worker that asks; a result its holder sends "
                   "later still counts while no one else holds the unit");
    CLI::Option* lease_opt = release_cmd->add_option("LEASE", lease_id, "The unit's lease, as lease-N (status lists them)");
    CLI::Option* lease_worker_opt =
        release_cmd->add_option("--worker", worker_id, "Every live lease of this worker, as w-N")->type_name("ID");
    // excludes together with require_option(1) make exactly one of LEASE and --worker mandatory.
    lease_opt->excludes(lease_worker_opt);
    release_cmd->require_option(1);

    std::string since;
    // One variable and one default serve both reopen and invalidate; the parser checks the range 1
    // to 1000.
    unsigned set_aside_after = production_policy().trust.set_aside_after;
    reopen_cmd->add_option("--set-aside-after", set_aside_after, "As for serve: when a reopened unit is set aside again")
        ->check(CLI::Range(1u, 1000u))
        ->capture_default_str();
    CLI::App* invalidate_cmd =
        app.add_subcommand("invalidate", "Set aside a worker's results and hand their units out again");
    invalidate_cmd->add_option("--worker", worker_id, "The worker, as w-N")->required();
    invalidate_cmd->add_option("--since", since, "Only results received since then (2026-12-10T14:00:31Z or 2026-12-10)")
        ->type_name("TIME");
    invalidate_cmd->add_option("--set-aside-after", set_aside_after, "As for serve: when a weighed-again unit is set aside")
        ->check(CLI::Range(1u, 1000u))
        ->capture_default_str();

    CLI::App* export_cmd = app.add_subcommand("export", "One line per validated unit, with its result record");
    export_cmd->add_flag("--json", json, "One JSON object per line");

    std::string copy_from;
    std::string copy_to;
    CLI::App* copy_cmd = app.add_subcommand(
        "copy", "Copy the whole database into a new one, SQLite or PostgreSQL, and check the copy (rows, the validated "
                "prefix, the export); stop the servers first, or what they write meanwhile is not copied");
    copy_cmd->add_option("--from", copy_from, "The database to copy, as for --database")->type_name("URL")->required();
    copy_cmd->add_option("--to", copy_to, "A new or empty database, as for --database; made when missing")
        ->type_name("URL")
        ->required();

    std::string backup_file;
    CLI::App* backup_cmd = app.add_subcommand("backup", "Copy the SQLite database consistently while the server runs");
    backup_cmd->add_option("FILE", backup_file, "A new file")->required();

    // --help and --version end in CLI::Success, whose exit code app.exit returns. Any other parse
    // failure prints its message and exits with status 2.
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {  // --help, --version
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return 2;
    }
    // Errors carry the system's own message, caught here once; bad input is status 2.
    return run_reporting_errors([&] {
        // Adds the password from --database-password-file to PostgreSQL URLs only. SQLite URLs
        // pass unchanged, so copy can mix the two engines.
        const auto with_password = [&password_file](DatabaseUrl url) {
            if (!password_file.empty() && url.engine == DatabaseEngine::postgresql)
                url.postgresql_url = with_password_from_file(url.postgresql_url, password_file);
            return url;
        };
        // copy names its own two databases and needs no --database, so it returns before the
        // default database is chosen or opened.
        if (copy_cmd->parsed()) {
            copy_between(with_password(parse_database_url(copy_from)), with_password(parse_database_url(copy_to)),
                         std::cout);
            return 0;
        }
        DatabaseUrl url = database.empty() ? default_database_url(state_dir) : parse_database_url(database);
        // Checked here only: for copy, the lambda silently skips URLs that are not PostgreSQL.
        if (!password_file.empty() && url.engine != DatabaseEngine::postgresql)
            throw std::invalid_argument("--database-password-file is for a PostgreSQL database");
        url = with_password(url);
        if (serve_cmd->parsed()) {
            // A missing file is a setting to mend, not a fault that waiting mends: status 2,
            // which the service does not restart on.
            for (const auto& [file, flag] : {std::pair{serve_options.certificate, "--tls-cert"},
                                             std::pair{serve_options.key, "--tls-key"}}) {
                // With an error code, a path that cannot be inspected sets ec and is not reported
                // here. Only a path known to be absent stops serve.
                std::error_code ec;
                if (!std::filesystem::exists(file, ec) && !ec)
                    throw std::invalid_argument(std::string("no such file: ") + file.string() + " (" + flag +
                                                "); put the certificate and its key there, or name other files");
            }
            // Parsed after the file checks; a malformed address throws from parse_listen_address
            // into run_reporting_errors.
            serve_options.listen = parse_listen_address(listen);
            if (!metrics_listen.empty()) serve_options.metrics_listen = parse_listen_address(metrics_listen);
            if (!operator_token_file.empty())
                serve_options.policy.operator_token_hash = operator_token_hash(operator_token_file);
        }
        // Only these make a database: any other command on a path that holds none (a typo, a
        // file deleted under a running server) would otherwise start an empty campaign there.
        const auto store = open_store(url, add_cmd->parsed() || init_cmd->parsed(),
                                      serve_cmd->parsed() ? serve_options.policy.threads + kSpareConnections
                                                          : kPostgresPoolSize);
        // serve's own return value becomes the exit status, and the store lives until this lambda
        // returns.
        if (serve_cmd->parsed()) return serve(*store, serve_options);
        // init only reports, because opening with creation allowed has already built the tables. A
        // PostgreSQL URL is printed without its password.
        if (init_cmd->parsed())
            std::cout << "The database " << (url.engine == DatabaseEngine::sqlite ? url.sqlite_path.string() : url_without_password(url.postgresql_url)) << " is ready at schema version "
                      << store->schema_version() << std::endl;
        else if (add_cmd->parsed()) campaign_add(*store, campaign, std::cout);
        else if (pause_cmd->parsed()) campaign_pause(*store, campaign_name, true, std::cout);
        else if (resume_cmd->parsed()) campaign_pause(*store, campaign_name, false, std::cout);
        else if (reopen_cmd->parsed()) campaign_reopen(*store, campaign_name, set_aside_after, std::cout);
        else if (status_cmd->parsed()) print_status(*store, json, std::cout);
        else if (ban_cmd->parsed() || unban_cmd->parsed()) {
            // One branch serves both: ban passes true and the reason, unban passes false.
            const bool ban = ban_cmd->parsed();
            // Checked here because the excludes forbid two targets but not zero.
            if (worker_id.empty() && ban_network_text.empty() && ban_hardware_text.empty())
                throw std::invalid_argument("name a worker (w-N), --network CIDR or --hardware HASH");
            if (!ban_network_text.empty()) ban_network(*store, ban_network_text, ban, ban_reason, std::cout);
            else if (!ban_hardware_text.empty()) ban_hardware(*store, ban_hardware_text, ban, ban_reason, std::cout);
            else ban_worker(*store, worker_id, ban, ban_reason, std::cout);
        }
        else if (workers_cmd->parsed()) print_workers(*store, json, std::cout);
        else if (release_cmd->parsed()) release_leases(*store, lease_id, worker_id, std::cout);
        else if (invalidate_cmd->parsed()) invalidate_worker(*store, worker_id, since, set_aside_after, std::cout);
        else if (export_cmd->parsed()) export_units(*store, json, std::cout);
        else if (backup_cmd->parsed()) backup_database(*store, backup_file, std::cout);
        // Every command that returns normally exits 0; failures leave by exception.
        return 0;
    });
}
