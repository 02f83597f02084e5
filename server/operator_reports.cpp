/*
 * Builds what the operator's commands print (campaign status, workers and bans, and the export of
 * validated units) from the store's figure records, each in two forms: text lines for a person and
 * ordered JSON for scripts. Every name that came from a worker or an operator goes through shown()
 * on the text path, and every JSON document that reaches the terminal goes out through
 * terminal_json. Range bounds and counts of starts stay exact decimal strings throughout, and only
 * rates and estimates become doubles. campaign_json, worker_object and json_text are also used by
 * the public page's JSON in page_json.cpp.
 */
#include "server/operator_reports.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <sstream>

#include "server/busy_texts.hpp"
#include "server/result_check.hpp"
#include "server/store/store_limits.hpp"
#include "server/store/wide_math.hpp"
#include "server/utc_time.hpp"
#include "text/display_text.hpp"
#include "wideint/decimal.hpp"

namespace pelorin::server {
namespace {

// Texts from workers and operators (nicknames, backend names, campaign names) on the
// operator's terminal: a control or bidirectional character could move its cursor, set its
// title or forge a line, so each is replaced.
std::string shown(const std::string& text) { return printable_line(text); }

// JSON for the operator's terminal: every character beyond ASCII escaped, so no control or
// bidirectional character reaches it raw (controls below U+0020 are escaped by any dump).
std::string terminal_json(const ojson& doc) { return doc.dump(-1, ' ', true, ojson::error_handler_t::replace); }


// A range's begin as exact decimal text, so 128-bit bounds never pass through a double.
std::string begin_text(const UnitRange& r) { return u128_to_decimal(r.begin); }
// The end goes to end_to_decimal together with its end_is_2_128 flag, so a range that reaches the
// top of the 128-bit space is not written from r.end alone.
std::string end_text(const UnitRange& r) { return end_to_decimal(r.end, r.end_is_2_128); }

// Starts per second validated over the time the campaign ran within the last hour: a campaign
// that began 20 s ago is measured over those 20 s, not over the whole hour.
double throughput(const CampaignFigures& c) {
    // A campaign that did not run at all in the last hour has rate 0 rather than a division by
    // zero.
    if (c.running_ms_last_hour <= 0) return 0;
    // The count of starts is a decimal string and is converted to double, so a huge count keeps
    // its magnitude but not every digit. Example: 3,600,000 starts over 1,800,000 ms gives
    // 3,600,000 × 1000 / 1,800,000 = 2000 starts/s.
    return decimal_to_double(c.starts_validated_last_hour) * 1000.0 / static_cast<double>(c.running_ms_last_hour);
}

// Seconds until every start is validated at the last hour's pace; 0 once every start is
// (however long ago that was), negative when unknown.
double seconds_left(const CampaignFigures& c) {
    // The remaining starts are subtracted as decimal strings, so the test for none left is exact
    // even for ranges far beyond 2^53. The test compares against the text "0", so it relies on
    // decimal_difference writing zero that way.
    const std::string left = decimal_difference(range_starts(c.range), c.starts_validated);
    // A finished campaign reports 0 whatever its rate, even if nothing was validated in the last
    // hour.
    if (left == "0") return 0;
    const double rate = throughput(c);
    // Written as !(rate > 0) so that a NaN also counts as unknown. The -1 is the marker that
    // duration_text and campaign_json turn into "unknown" and null.
    if (!(rate > 0)) return -1;
    // Example: 7,200,000 starts left at 2000 starts/s gives 3600 s.
    return decimal_to_double(left) / rate;
}

// Picks the unit by size. Below an hour it rounds minutes up (90 s gives 2 min, so a few seconds
// never reads as 0 min). Below three days it gives rounded hours (3600 s gives 1 h). Below 3650
// days it gives rounded days. Beyond that it gives years to three significant digits.
std::string duration_text(double seconds) {
    if (seconds < 0) return "unknown (nothing validated in the last hour)";
    if (seconds == 0) return "none, every start is validated";
    if (seconds < 3600) return std::to_string(static_cast<long long>(std::ceil(seconds / 60))) + " min";
    if (seconds < 86400 * 3) return std::to_string(static_cast<long long>(std::llround(seconds / 3600))) + " h";
    const double days = seconds / 86400;
    if (days < 3650) return std::to_string(static_cast<long long>(std::llround(days))) + " days";
    // 32 bytes hold any %.3g value plus " years", and snprintf truncates rather than overflows in
    // any case.
    char text[32];
    std::snprintf(text, sizeof text, "%.3g years", days / 365.25);
    return text;
}

// Three significant digits: 2000 prints as "2e+03", 1234.5 as "1.23e+03" and 0.5 as "0.5".
std::string rate_text(double rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", rate);
    return text;
}

// Builds the member order that scripts see, because ojson keeps insertion order. An empty team
// becomes null rather than "" so that "no team" stands apart. volunteer_json erases several of
// these members by name, so renaming a key here also changes what it hides.
ojson worker_object_of(const WorkerFigures& w) {
    ojson j = {{"worker_id", w.worker_id},
               {"nickname", w.nickname},
               {"team", w.team.empty() ? ojson(nullptr) : ojson(w.team)},
               {"address", w.address},
               {"registered_at", utc_text(w.registered_ms)},
               {"last_seen", utc_text(w.last_seen_ms)},
               {"banned", w.banned},
               {"ban_reason", w.ban_reason},
               {"hardware_hash", w.hardware_hash},
               {"results_validated", w.results_validated},
               {"results_rejected", w.results_rejected},
               {"results_pending", w.results_pending},
               {"validated_since_fault", w.validated_since_fault}};
    // A worker without a benchmark still gets the member, as null, so every worker object has the
    // same keys.
    if (w.benchmark)
        j["benchmark"] = {{"backend", w.benchmark->backend},
                          {"profile", w.benchmark->profile},
                          {"build_hash", w.benchmark->build_hash},
                          {"starts_per_second", w.benchmark->starts_per_second}};
    else
        j["benchmark"] = nullptr;
    return j;
}

// One worker on a single line. An empty nickname or address prints as "-" so that the fields after
// it keep their places, while the team part is left out entirely when empty.
std::string worker_line(const WorkerFigures& w) {
    std::ostringstream out;
    out << w.worker_id << "  " << (w.nickname.empty() ? "-" : shown(w.nickname)) << "  ";
    if (!w.team.empty()) out << "team " << shown(w.team) << "  ";
    out << (w.address.empty() ? "-" : shown(w.address))
        << "  last seen " << utc_text(w.last_seen_ms) << "  validated " << w.results_validated << ", rejected "
        << w.results_rejected << ", pending " << w.results_pending;
    // The rate goes through rate_text, so a benchmark prints to three significant digits.
    if (w.benchmark) out << "  benchmark " << shown(w.benchmark->backend) << " " << rate_text(w.benchmark->starts_per_second) << " starts/s";
    // BANNED comes last and in capitals so that it stands out at the end of the line.
    if (w.banned) out << "  BANNED: " << (w.ban_reason.empty() ? "-" : shown(w.ban_reason));
    return out.str();
}

// A campaign in one word: complete once every start is validated, else paused or running.
const char* campaign_state(const CampaignFigures& c) {
    // Completion is checked first, so a paused campaign that is finished reads "complete".
    if (campaign_complete(c)) return "complete";
    return c.paused ? "PAUSED" : "running";
}

// What a worker asking now is told, in the words of its reply.
std::string work_text(const WorkState& work) {
    // Free units win over everything. "Complete" is said only when no unit is free, and otherwise
    // busy_reason words why the worker must wait.
    if (work.units_free) return "units are handed out";
    if (work.complete) return "every campaign is complete";
    return busy_reason(work.busy);
}

}  // namespace

// The exported name for the file-local builder, so that other code gets the same worker object as
// `workers --json`.
ojson worker_object(const WorkerFigures& worker) { return worker_object_of(worker); }

// Unlike terminal_json, UTF-8 is kept raw here (ensure_ascii false). The replace handler writes
// U+FFFD for invalid bytes instead of throwing.
std::string json_text(const ojson& doc) { return doc.dump(-1, ' ', false, ojson::error_handler_t::replace); }

// Campaigns come first, then what a worker asking now would be told, the leases and the active
// workers, each section after a blank line.
std::string status_text(const StatusFigures& status) {
    std::ostringstream out;
    out << "Status at " << utc_text(status.now_ms) << "\n";
    // With no campaign the loop below prints nothing, so this line is the only campaign output.
    if (status.campaigns.empty()) out << "No campaign yet: add one with pelorin-coordinator campaign add\n";
    for (const CampaignFigures& c : status.campaigns) {
        const UnitCounts& u = c.units;
        // The range is printed half-open as "[begin, end)": end is the first start not in the
        // campaign.
        out << "\nCampaign " << shown(c.name) << "  [" << begin_text(c.range) << ", " << end_text(c.range) << ")  in units of "
            << c.unit_size << " starts  " << campaign_state(c) << "\n";
        out << "  units: " << u.validated << " validated, " << u.pending << " pending, " << u.leased << " leased, "
            << u.open << " open, " << u.set_aside << " set aside, of " << c.units_total << "\n";
        // Set-aside units keep a campaign from completing until the operator reopens them, so the
        // line spells out the command to run.
        if (u.set_aside > 0)
            out << "  not complete while " << u.set_aside << " units are set aside: they wait for the operator "
                << "(look at them, then pelorin-coordinator campaign reopen " << c.name << "); workers meanwhile "
                << "are told to ask again later\n";
        out << "  starts validated: " << c.starts_validated << "; every start below " << c.validated_below
            << " is in a validated unit\n";
        // The rate and the time left both come from the last hour's figures, so a campaign that
        // was idle all hour shows 0 starts/s and an unknown time left.
        out << "  last hour: " << c.units_validated_last_hour << " units, " << rate_text(throughput(c))
            << " starts/s; time left: " << duration_text(seconds_left(c)) << "\n";
    }
    // work_state derives the reply from the whole status, across every campaign.
    out << "\nWorkers asking for work now: " << work_text(work_state(status)) << "\n";
    out << "\nUnits leased: " << status.leases.size() << "\n";
    // Progress is shown against the unit's own size, taken from its range, so a last unit that is
    // shorter than the campaign's unit size reads correctly.
    for (const LeaseFigures& l : status.leases)
        out << "  " << l.lease_id << "  " << l.worker_id << "  " << shown(l.campaign) << " [" << begin_text(l.range) << ", "
            << end_text(l.range) << ")  progress " << l.progress << " of " << unit_size(l.range) << "  expires "
            << utc_text(l.expires_ms) << "\n";
    // The count printed is the size of the list that follows, whereas status_json reports
    // active_worker_count.
    out << "\nWorkers active in the last hour: " << status.active_workers.size() << "\n";
    for (const WorkerFigures& w : status.active_workers) out << "  " << worker_line(w) << "\n";
    return out.str();
}

// unit_size is written as decimal text to match the other wide numbers. seconds_left is computed
// once and becomes null when unknown (negative).
ojson campaign_json(const CampaignFigures& c) {
    const double left = seconds_left(c);
    return {{"name", c.name},
            {"begin", begin_text(c.range)},
            {"end", end_text(c.range)},
            {"unit_size", std::to_string(c.unit_size)},
            {"paused", c.paused},
            {"complete", campaign_complete(c)},
            {"units",
             {{"open", c.units.open},
              {"leased", c.units.leased},
              {"pending", c.units.pending},
              {"validated", c.units.validated},
              {"set_aside", c.units.set_aside}}},
            {"units_total", c.units_total},
            {"starts_validated", c.starts_validated},
            {"validated_below", c.validated_below},
            {"units_validated_last_hour", c.units_validated_last_hour},
            {"starts_validated_last_hour", c.starts_validated_last_hour},
            {"running_seconds_last_hour", static_cast<double>(c.running_ms_last_hour) / 1000.0},
            {"starts_per_second", throughput(c)},
            {"seconds_left", left < 0 ? ojson(nullptr) : ojson(left)}};
}

// The three arrays are built first and then put into one ordered object, so the keys come out in
// the order that the header comment documents.
std::string status_json(const StatusFigures& status) {
    ojson campaigns = ojson::array();
    for (const CampaignFigures& c : status.campaigns) campaigns.push_back(campaign_json(c));
    ojson workers = ojson::array();
    for (const WorkerFigures& w : status.active_workers) workers.push_back(worker_object_of(w));
    ojson leases = ojson::array();
    for (const LeaseFigures& l : status.leases)
        leases.push_back({{"lease_id", l.lease_id},
                          {"worker_id", l.worker_id},
                          {"campaign", l.campaign},
                          {"begin", begin_text(l.range)},
                          {"end", end_text(l.range)},
                          {"progress", l.progress},
                          {"expires_at", utc_text(l.expires_ms)}});
    // Uses the same work_state and work_text as status_text, so the text and JSON reports agree on
    // what workers are told.
    const WorkState work = work_state(status);
    return terminal_json({{"time", utc_text(status.now_ms)},
                          {"campaigns", campaigns},
                          {"work", work_text(work)},
                          {"leases", leases},
                          {"active_workers", status.active_worker_count},
                          {"workers_last_hour", workers}}) +
           "\n";
}

// Lists the workers first and then appends the bans.
std::string workers_text(const std::vector<WorkerFigures>& workers, const std::vector<Ban>& bans) {
    std::string out;
    for (const WorkerFigures& w : workers) out += worker_line(w) + "\n";
    // When there are no workers the loop above added nothing, so this assignment only sets the
    // message that bans may follow.
    if (workers.empty()) out = "No worker has registered yet\n";
    for (const Ban& b : bans)
        out += std::string(b.kind == Ban::Kind::network ? "Banned network " : "Banned machine ") + shown(b.value) +
               " since " + utc_text(b.banned_ms) + ": " + shown(b.reason) + "\n";
    return out;
}

// Each ban's first key names its kind, "network" or "hardware_hash", and carries the banned value.
std::string workers_json(const std::vector<WorkerFigures>& workers, const std::vector<Ban>& bans) {
    ojson all = ojson::array();
    for (const WorkerFigures& w : workers) all.push_back(worker_object_of(w));
    ojson banned = ojson::array();
    for (const Ban& b : bans)
        banned.push_back({{b.kind == Ban::Kind::network ? "network" : "hardware_hash", b.value},
                          {"reason", b.reason},
                          {"since", utc_text(b.banned_ms)}});
    return terminal_json({{"workers", all}, {"bans", banned}}) + "\n";
}

// Writes one validated unit as a line, either space-separated text or a single JSON object.
std::string export_line(const ExportRow& row, bool json) {
    // Only the record's members, in the record's order: what a worker added is not published
    // (results stored before such records were refused may still hold more). A worker's
    // record comes out byte for byte, as its numbers read back the same.
    const ojson parsed = ojson::parse(row.record, nullptr, false);
    // parse with allow_exceptions false yields a discarded value instead of throwing, so a record
    // that is not a JSON object is exported as {}.
    const std::string record = terminal_json(parsed.is_object() ? normalised_record(parsed) : ojson::object());
    // Text form: the campaign, begin, end, worker, time and then the record as JSON, all on one
    // line.
    if (!json)
        return shown(row.campaign) + " " + begin_text(row.range) + " " + end_text(row.range) + " " + row.worker_id + " " +
               utc_text(row.validated_ms) + " " + record + "\n";
    // The head is dumped on its own and then reopened, so that the record, already a dumped JSON
    // text, can be spliced in without being parsed again.
    const std::string head = terminal_json({{"campaign", row.campaign},
                                            {"begin", begin_text(row.range)},
                                            {"end", end_text(row.range)},
                                            {"worker_id", row.worker_id},
                                            {"validated_at", utc_text(row.validated_ms)}});
    // The checksums again as decimal texts: many JSON readers keep numbers as doubles, which
    // round those above 2^53.
    std::string texts;
    // Only the two checksums get a copy, and only when they parse as unsigned integers. Example: a
    // checksum_sum of 2^60 also gets "checksum_sum_text":"1152921504606846976".
    for (const char* key : {"checksum_sum", "checksum_xor"})
        if (parsed.is_object() && parsed.contains(key) && parsed[key].is_number_unsigned())
            texts += ",\"" + std::string(key) + "_text\":\"" + std::to_string(parsed[key].get<std::uint64_t>()) + "\"";
    // Drops the head's closing "}" and appends the members after it. This relies on the dump of a
    // non-empty object ending in that brace.
    return head.substr(0, head.size() - 1) + ",\"result\":" + record + texts + "}\n";
}

}  // namespace pelorin::server
