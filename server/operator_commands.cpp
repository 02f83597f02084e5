/*
 * Runs the operator's commands against a Store and writes a short report of each to `out`.
 * Campaign texts go through campaign_definition before the store sees them. Bans of a network or
 * machine record the ban, then sweep the registered workers it covers. copy_between copies a
 * database, then reopens both ends to compare what the operator would read from each. Errors reach
 * the caller as exceptions, some thrown here and others by the store or the parsers.
 */
#include "server/operator_commands.hpp"

#include <cstdio>
#include <functional>
#include <set>
#include <stdexcept>

#include "server/checksum_speed.hpp"
#include "server/limits.hpp"
#include "server/network_ban.hpp"
#include "server/operator_reports.hpp"
#include "server/recompute_reach.hpp"
#include "server/server_policy.hpp"
#include "server/store/database_copy.hpp"
#include "server/store/open_store.hpp"
#include "server/store/wide_math.hpp"
#include "server/utc_time.hpp"
#include "text/display_text.hpp"
#include "wideint/decimal.hpp"
#include "wideint/text_forms.hpp"

namespace pelorin::server {

CampaignDefinition campaign_definition(const std::string& name, const std::string& begin, const std::string& end,
                           const std::string& unit_size) {
    CampaignDefinition definition;
    definition.name = name;
    definition.range.begin = parse_u128(begin);
    const EndBound bound = parse_end_bound(end);
    definition.range.end = bound.value;
    definition.range.end_is_2_128 = bound.end_is_2_128;
    const U128 unit = parse_u128(unit_size);
    // Only the low 64 bits may be set: 2^64 parses with hi 1 and is refused.
    if (unit.hi != 0) throw std::overflow_error("unit size exceeds 64 bits");
    definition.unit_size = unit.lo;
    // The unit size's overflow is checked before the range. An end equal to begin passes, giving
    // an empty range. An end of 2^128 skips the comparison because no U128 begin can exceed it.
    if (!definition.range.end_is_2_128 && definition.range.end < definition.range.begin)
        throw std::invalid_argument("range end is below begin");
    if (definition.unit_size == 0) throw std::invalid_argument("unit size must be at least 1");
    return definition;
}

void campaign_add(Store& store, const CampaignArgs& args, std::ostream& out) {
    CampaignDefinition definition = campaign_definition(args.name, args.begin, args.end, args.unit_size);
    if (definition.name.empty()) {
        std::set<std::string> taken;
        for (const CampaignDefinition& c : store.campaigns()) taken.insert(c.name);
        // Tries campaign-1, campaign-2 and so on, and takes the first that no existing campaign
        // has: with campaign-1 and campaign-3 taken, it picks campaign-2.
        for (int n = 1; definition.name.empty(); ++n)
            if (!taken.count("campaign-" + std::to_string(n))) definition.name = "campaign-" + std::to_string(n);
    }
    store.add_campaign(definition);
    out << "Added campaign " << printable_line(definition.name) << ": [" << u128_to_decimal(definition.range.begin) << ", "
        << end_to_decimal(definition.range.end, definition.range.end_is_2_128) << ") in units of " << definition.unit_size << " starts, "
        << units_in(definition.range, definition.unit_size) << " units\n";
    // The warning weighs the new campaign against production_policy's default budget and a
    // checksum rate measured now for kRecomputeMeasureSeconds, after the campaign is already
    // stored and reported.
    const double cores = production_policy().trust.recompute_budget_cores;
    char budget[48];
    // %g prints the core count without trailing zeros, for example 2 or 0.5.
    std::snprintf(budget, sizeof budget, "the default budget of %g cores", cores);
    if (const auto warning = recompute_reach_warning(definition, cores, measure_checksum_rate(kRecomputeMeasureSeconds), budget))
        out << "Warning: " << *warning << "\n";
}

void campaign_pause(Store& store, const std::string& name, bool paused, std::ostream& out) {
    store.set_campaign_paused(name, paused);
    out << "Campaign " << printable_line(name) << (paused ? " is paused: no new unit is handed out\n" : " is running again\n");
}

void campaign_reopen(Store& store, const std::string& name, unsigned set_aside_after, std::ostream& out) {
    // outcome.units counts the units the store reopened; set_aside_after is passed straight to the
    // store.
    const ReopenOutcome outcome = store.reopen_set_aside(name, set_aside_after);
    out << "Reopened " << outcome.units << " set-aside units of campaign " << name
        << ": they are handed out again, and their earlier refusals no longer count toward setting them aside\n";
}

void print_status(Store& store, bool json, std::ostream& out) {
    const StatusFigures status = store.status();
    out << (json ? status_json(status) : status_text(status));
}

void print_workers(Store& store, bool json, std::ostream& out) {
    const auto workers = store.workers();
    const auto bans = store.bans();
    out << (json ? workers_json(workers, bans) : workers_text(workers, bans));
}

namespace {

// A ban of a network or machine, with the workers it covers banned as well.
void ban_matching(Store& store, const Ban& ban, bool banned, const std::string& what,
                  const std::function<bool(const WorkerFigures&)>& covers, std::ostream& out) {
    // Lifting a ban removes only the ban record. A ban that does not exist is invalid_argument,
    // and workers swept in earlier keep their own bans.
    if (!banned) {
        if (!store.set_ban(ban, false)) throw std::invalid_argument("no ban of " + what);
        out << "The " << what << " is no longer banned; workers banned with it stay banned (workers unban ID)\n";
        return;
    }
    // The ban is stored before the sweep. The sweep skips workers already banned and lists only
    // those for which set_worker_banned reports a change.
    store.set_ban(ban, true);
    std::string ids;
    for (const WorkerFigures& w : store.workers())
        if (!w.banned && covers(w) && store.set_worker_banned(w.worker_id, true, ban.reason))
            ids += (ids.empty() ? "" : ", ") + w.worker_id;
    out << "The " << what << " is banned: no worker registers from it";
    if (!ids.empty()) out << "; banned too, with their units in progress back in the pool: " << ids;
    out << "\n";
}

}  // namespace

void ban_network(Store& store, const std::string& network, bool banned, const std::string& reason, std::ostream& out) {
    // Canonicalising first makes a malformed text throw before the store changes, and it gives the
    // stored ban and each in_network test the same form.
    const std::string canonical = canonical_network(network);
    ban_matching(store, Ban{Ban::Kind::network, canonical, reason}, banned, "network " + canonical,
                 [&canonical](const WorkerFigures& w) { return in_network(w.address, canonical); }, out);
}

void ban_hardware(Store& store, const std::string& hardware_hash, bool banned, const std::string& reason,
                  std::ostream& out) {
    // The covering test below is plain equality of hashes.
    if (hardware_hash.empty()) throw std::invalid_argument("a hardware hash is needed (workers --json shows each worker's)");
    ban_matching(store, Ban{Ban::Kind::hardware, hardware_hash, reason}, banned,
                 "machine " + printable_line(hardware_hash),
                 [&hardware_hash](const WorkerFigures& w) { return w.hardware_hash == hardware_hash; }, out);
}

void ban_worker(Store& store, const std::string& worker_id, bool banned, const std::string& reason, std::ostream& out) {
    // A false return from the store means the worker is unknown.
    if (!store.set_worker_banned(worker_id, banned, reason)) throw std::invalid_argument("no worker " + worker_id);
    out << "Worker " << worker_id
        << (banned ? " is banned: it gets 403, its units in progress went back to the pool, and no worker on its machine "
                     "or networks is handed them. The ban covers this identity alone: ban its network or machine "
                     "(--network, --hardware) to keep it from registering anew\n"
                   : " is no longer banned\n");
}

void release_leases(Store& store, const std::string& lease_id, const std::string& worker_id, std::ostream& out) {
    // The store answers nullopt for an unknown lease or worker, and an empty list when it knows
    // the name but nothing of it is live; an empty lease_id selects every lease of worker_id.
    const auto released = store.release_leases(lease_id, worker_id);
    if (!released) throw std::invalid_argument(lease_id.empty() ? "no worker " + worker_id : "no lease " + lease_id);
    if (released->empty())
        out << (lease_id.empty() ? "Worker " + worker_id + " holds no live lease" : "Lease " + lease_id + " is not live")
            << ": nothing to release\n";
    for (const LeaseFigures& l : *released)
        out << "Released " << l.lease_id << " of " << l.worker_id << ": " << printable_line(l.campaign) << " ["
            << u128_to_decimal(l.range.begin) << ", " << end_to_decimal(l.range.end, l.range.end_is_2_128)
            << ") goes to the next worker that asks\n";
}

void invalidate_worker(Store& store, const std::string& worker_id, const std::string& since, unsigned set_aside_after,
                       std::ostream& out) {
    std::optional<std::int64_t> since_ms;
    // An empty since leaves since_ms unset, which covers every result of the worker; otherwise
    // parse_utc gives milliseconds.
    if (!since.empty()) since_ms = parse_utc(since);
    const auto outcome = store.invalidate_worker(worker_id, since_ms, set_aside_after);
    if (!outcome) throw std::invalid_argument("no worker " + worker_id);
    out << "Set aside " << outcome->results << " results of " << worker_id
        << (since.empty() ? "" : " received since " + since) << "; " << outcome->units
        << " units changed their standing and are handed out again where no other result stands\n";
}

void export_units(Store& store, bool json, std::ostream& out) {
    // Each row is written as the store yields it, and the flush pushes out the last rows before
    // returning.
    store.export_validated([&](const ExportRow& row) { out << export_line(row, json); });
    out.flush();
}

void backup_database(Store& store, const std::filesystem::path& file, std::ostream& out) {
    store.backup_to(file);
    out << "Wrote a copy of the database to " << file.string() << "\n";
}

namespace {

// What must be the same on both sides of a copy; the last hour's pace moves with the clock.
std::vector<std::string> campaign_standing(Store& store) {
    std::vector<std::string> out;
    for (const CampaignFigures& c : store.status().campaigns) {
        ojson j = campaign_json(c);
        // What the clock moves between two readings: the last hour's figures and what follows from them.
        for (const char* moving : {"units_validated_last_hour", "starts_validated_last_hour", "running_seconds_last_hour",
                                   "starts_per_second", "seconds_left"})
            j.erase(moving);
        // The text form lets whole vectors be compared, in the order that status lists the
        // campaigns.
        out.push_back(json_text(j));
    }
    return out;
}

std::vector<std::string> export_lines(Store& store) {
    std::vector<std::string> out;
    // Every validated row in its export --json form, for a byte-for-byte comparison of source and
    // copy.
    store.export_validated([&out](const ExportRow& row) { out.push_back(export_line(row, true)); });
    return out;
}

}  // namespace

void copy_between(const DatabaseUrl& from, const DatabaseUrl& to, std::ostream& out) {
    out << "Copying " << shown_database(from) << " to " << shown_database(to) << "\n";
    const CopyReport report = copy_database(from, to, out);
    // Both ends are opened afresh after the copy, so the checks read what each database holds
    // rather than what copy_database reported.
    const auto source = open_store(from, false);
    const auto copy = open_store(to, false);
    const auto differs = [&](const std::string& what) {
        return std::runtime_error("the copy in " + shown_database(to) + " differs from " + shown_database(from) + ": " + what);
    };
    // Standing is compared before the export, so a mismatch in units by state is named first;
    // either mismatch throws the runtime_error that differs builds.
    if (campaign_standing(*source) != campaign_standing(*copy)) throw differs("units by state or the validated prefix");
    const std::vector<std::string> lines = export_lines(*source);
    if (lines != export_lines(*copy)) throw differs("the export");
    // lines.size() is the number of validated units, one export line each.
    out << "Copied " << report.rows << " rows in " << report.tables << " tables; checked: the rows of each table, "
        << "units by state and the validated prefix of each campaign, and the export (" << lines.size()
        << " validated units) byte for byte\n";
}

}  // namespace pelorin::server
