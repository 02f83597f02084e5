/*
 * Registers the server's command-line options on a CLI11 app. Each option writes into the
 * ServerPolicy that its lambdas capture by reference, so the policy must outlive parsing. Several
 * defaults shown in help are read from the policy when this runs, so it should already hold its
 * defaults. Options that need conversion use add_option_function: their check callback validates
 * the text first (on scratch objects where needed), and only then does the function convert it
 * (seconds or hours to milliseconds, "adaptive" and "all" to markers) and store it.
 */
#include "server/policy_flags.hpp"

#include <cmath>
#include <string>

#include "server/limits.hpp"
#include "server/page_config.hpp"

namespace pelorin::server {
namespace {

// Help text for the recompute budget. A negative budget is "all", and otherwise trailing zeros are
// trimmed from to_string's six decimals. Examples: "2.500000" gives "2.5", and "4.000000" becomes
// "4." and then "4".
std::string budget_text(double cores) {
    if (cores < 0) return "all";
    std::string s = std::to_string(cores);
    s.erase(s.find_last_not_of('0') + 1);
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

}  // namespace

void add_policy_flags(CLI::App& app, ServerPolicy& policy) {
    // Seconds become rounded milliseconds, so 1.5 gives 1500. The allowed range is 0.05 s to 30
    // days.
    app.add_option_function<double>(
           "--lease-timeout",
           [&policy](double seconds) { policy.lease_timeout_ms = static_cast<std::int64_t>(std::llround(seconds * 1000)); },
           "Seconds without a heartbeat after which a lease goes back to the pool")
        ->check(CLI::Range(0.05, 86400.0 * 30))
        ->type_name("SECONDS")
        ->default_str(std::to_string(policy.lease_timeout_ms / 1000));
    app.add_option_function<std::string>(
           "--lease-max-age",
           [&policy](const std::string& text) {
               // 0 marks adaptive. Hours become rounded milliseconds, so 2.5 gives 9,000,000.
               policy.lease_max_age_ms = text == "adaptive" ? 0 : static_cast<std::int64_t>(std::llround(std::stod(text) * 3'600'000));
           },
           "Hours after which a leased unit is also handed to another worker while the first may still complete it, "
           "or \"adaptive\": four times the unit's time at the worker's rate, from a day to 30 days")
        ->check([](const std::string& text) -> std::string {
            if (text == "adaptive") return {};
            try {
                std::size_t used = 0;
                const double v = std::stod(text, &used);
                // Requiring `used` to cover the whole text refuses trailing text such as "5h". The
                // range runs from 0.0001 h (0.36 s) to 8760 h.
                if (used == text.size() && v >= 0.0001 && v <= 24.0 * 365) return {};
            } catch (const std::exception&) {
            }
            return "the lease's maximum age is a number of hours up to a year, or adaptive";
        })
        ->type_name("HOURS|adaptive")
        ->default_str("adaptive");
    // Capped by kMaxDifficultyBits.
    app.add_option("--difficulty-bits", policy.difficulty_bits, "Leading zero bits the registration puzzle asks for")
        ->check(CLI::Range(0u, kMaxDifficultyBits))
        ->type_name("BITS")
        ->capture_default_str();
    app.add_option_function<std::string>(
           "--recompute-budget",
           [&policy](const std::string& text) {
               // "all" is stored as -1, the negative value that budget_text prints back as "all".
               policy.trust.recompute_budget_cores = text == "all" ? -1.0 : std::stod(text);
           },
           "Cores' worth of checksum recomputation of results (units too large to check at once wait for it), "
           "\"all\" to recompute every result at once, or 0 to recompute none (results count by their structure "
           "and copies alone)")
        ->check([](const std::string& text) -> std::string {
            if (text == "all") return {};
            try {
                std::size_t used = 0;
                const double v = std::stod(text, &used);
                // 0 is allowed and means no recomputation, and the maximum is 1024 cores.
                if (used == text.size() && v >= 0 && v <= 1024) return {};
            } catch (const std::exception&) {
            }
            return "the recompute budget is a number of cores from 0 to 1024, or all";
        })
        ->type_name("CORES|all")
        ->default_str(budget_text(policy.trust.recompute_budget_cores));
    // Between 0 and 1,000,000, where 0 turns the copying of new workers' results off.
    app.add_option("--new-worker-results", policy.trust.new_worker_results,
                   "Every result of a worker is copied by another worker until it has this many validated since its "
                   "last fault (0: none)")
        ->check(CLI::Range(0u, 1'000'000u))
        ->type_name("N")
        ->capture_default_str();
    app.add_option("--replication-share", policy.trust.replication_share,
                   "Share of the other results copied by a second worker, drawn at random (0 to 1)")
        ->check(CLI::Range(0.0, 1.0))
        ->type_name("SHARE")
        ->capture_default_str();
    app.add_option("--fast-result-slack", policy.trust.fast_result_slack,
                   "A result that comes more than this many times faster than its worker's benchmark allows is copied "
                   "by another worker (0: never)")
        ->check(CLI::Range(0.0, 1000.0))
        ->type_name("FACTOR")
        ->capture_default_str();
    app.add_option("--set-aside-after", policy.trust.set_aside_after,
                   "Refused results (or disagreeing copies) after which a unit is set aside")
        ->check(CLI::Range(1u, 1000u))
        ->type_name("N")
        ->capture_default_str();
    // Parses directly into the policy's prefixes once the check below has passed.
    app.add_option_function<std::string>(
           "--copy-networks",
           [&policy](const std::string& text) { parse_network_prefixes(text, policy.trust.networks); },
           "Prefix lengths (IPv4,IPv6) of the networks whose workers never copy each other's results, or \"off\" when "
           "every worker is the operator's own")
        ->check([](const std::string& text) -> std::string {
            NetworkPrefixes p;
            // Parses into a throwaway NetworkPrefixes, so a refused text leaves the policy
            // unchanged.
            return parse_network_prefixes(text, p) ? "" : "the copy networks are IPV4BITS,IPV6BITS (0-32,0-128), or off";
        })
        ->type_name("V4,V6|off")
        ->default_str(network_prefixes_text(policy.trust.networks));
    app.add_option("--register-rate", policy.register_per_minute,
                   "Registration requests per minute from one address (0: no limit)")
        ->check(CLI::Range(0.0, 1e6))
        ->type_name("PER-MINUTE")
        ->capture_default_str();
    app.add_option_function<std::vector<std::string>>(
           "--trusted-proxy",
           [&policy](const std::vector<std::string>& texts) {
               // Each repetition of the option adds to the same list, so several proxies
               // accumulate.
               for (const std::string& text : texts) policy.trusted_proxies.add(text);
           },
           "A proxy (address or network) whose X-Forwarded-For names the client: the registration limit, the networks "
           "copies are compared on and the address a worker registered from are the client's; repeat it for several")
        ->check([](const std::string& text) -> std::string {
            try {
                // TrustedProxies::add throws std::invalid_argument on bad text. The check tries it
                // on a temporary object and returns the message as CLI11's error.
                TrustedProxies().add(text);
                return "";
            } catch (const std::invalid_argument& e) {
                return e.what();
            }
        })
        ->type_name("ADDRESS[/BITS]");
    app.add_option("--worker-rate", policy.worker_per_minute,
                   "Requests per minute from one worker, completions not counted (0: no limit)")
        ->check(CLI::Range(0.0, 1e6))
        ->type_name("PER-MINUTE")
        ->capture_default_str();
    // From 1 KiB to 64 MiB (1 << 26 = 67,108,864 bytes).
    app.add_option("--max-body-bytes", policy.max_body_bytes, "Largest request body; larger ones get 413")
        ->check(CLI::Range(std::size_t{1024}, std::size_t{1} << 26))
        ->type_name("BYTES")
        ->capture_default_str();
    app.add_option("--read-timeout", policy.read_timeout_seconds,
                   "Seconds a connection may wait for the client to send or take data")
        ->check(CLI::Range(1, 3600))
        ->type_name("SECONDS")
        ->capture_default_str();
    // 0 disables the deadline, and the maximum is one day.
    app.add_option("--connection-deadline", policy.connection_deadline_seconds,
                   "Seconds after which any connection is cut, however busy (0: never)")
        ->check(CLI::Range(0, 86400))
        ->type_name("SECONDS")
        ->capture_default_str();
    app.add_option_function<std::string>(
           "--page-config", [&policy](const std::string& file) { policy.page_config = read_page_config(file); },
           "JSON file of the public page's title, description and download links, shown under \"How to take part\"")
        ->check([](const std::string& file) {
            try {
                read_page_config(file);
                return std::string();
            } catch (const std::invalid_argument& e) {
                // The message already names the file and the fault, so it is passed on unchanged.
                return std::string(e.what());
            }
        })
        ->type_name("FILE");
    // From 1 to 1024 threads.
    app.add_option("--threads", policy.threads, "Threads that run request handlers; 8 requests per thread may wait, more get 503")
        ->check(CLI::Range(std::size_t{1}, std::size_t{1024}))
        ->type_name("N")
        ->capture_default_str();
}

}  // namespace pelorin::server
