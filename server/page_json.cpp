/*
 * Builds the JSON bodies of the stats endpoints from store figure records and writes each one
 * through json_text. Campaign and worker objects reuse campaign_json and worker_object, so the
 * public page and the operator's commands show the same members, except that volunteer_json strips
 * the operator-only members from each worker. The hourly series are made dense by stepping an hour
 * at a time from the first hour to now while moving through the stored hours with a single
 * iterator, so those stored hours must be sorted by start. Counts of starts stay decimal strings.
 */
#include "server/page_json.hpp"

#include "server/operator_reports.hpp"
#include "server/store/hourly_activity.hpp"
#include "server/store/wide_math.hpp"
#include "server/utc_time.hpp"
#include "wideint/decimal.hpp"

namespace pelorin::server {
namespace {

// Begin and end as exact decimal texts, put into a unit object or used as one.
ojson range_members(const UnitRange& r) {
    return {{"begin", u128_to_decimal(r.begin)}, {"end", end_to_decimal(r.end, r.end_is_2_128)}};
}

// The total is passed separately from the listed units, so it can differ from their number.
ojson troubled_units(std::int64_t total, const std::vector<TroubledUnit>& units) {
    ojson list = ojson::array();
    for (const TroubledUnit& u : units) {
        ojson results = ojson::array();
        for (const ResultView& r : u.results)
            results.push_back({{"worker_id", r.worker_id},
                               {"standing", result_status_name(r.status)},
                               {"reason", r.reason},
                               {"audit", r.audit},
                               {"received_at", utc_text(r.received_ms)}});
        // Starts with the campaign and then merges in begin and end, so those keys follow it in
        // order.
        ojson unit = {{"campaign", u.campaign}};
        unit.update(range_members(u.range));
        unit["state"] = unit_state_name(u.state);
        unit["results"] = std::move(results);
        list.push_back(std::move(unit));
    }
    return {{"total", total}, {"units", list}};
}

}  // namespace

// Each campaign's object is extended with starts by state and its share validated.
std::string summary_json(const StatusFigures& status, const std::string& page_config) {
    ojson campaigns = ojson::array();
    for (const CampaignFigures& c : status.campaigns) {
        ojson j = campaign_json(c);
        const StartsByState s = starts_by_state(c);
        j["starts"] = {{"open", s.open},
                       {"leased", s.leased},
                       {"pending", s.pending},
                       {"validated", s.validated},
                       {"set_aside", s.set_aside}};
        j["starts_total"] = s.total;
        // An empty range has nothing left to check.
        j["share_validated"] = s.total == "0" ? 1.0 : decimal_to_double(s.validated) / decimal_to_double(s.total);
        campaigns.push_back(std::move(j));
    }
    ojson out = {{"time", utc_text(status.now_ms)},
                 {"campaigns", campaigns},
                 {"active_workers", status.active_worker_count}};
    // page_config is the text that read_page_config produced, parsed back into an object. An empty
    // string means no configuration and no "join" member.
    if (!page_config.empty()) out["join"] = ojson::parse(page_config);
    return json_text(out);
}

std::string activity_json(const std::string& campaign, const CampaignActivity& a) {
    ojson hours = ojson::array();
    auto next = a.hours.begin();
    // One entry per hour from first_hour_ms through now_ms inclusive. An hour with no stored
    // figures keeps a default HourFigures with only its start set.
    for (std::int64_t h = a.first_hour_ms; h <= a.now_ms; h += kHourMs) {
        HourFigures figures;
        figures.start_ms = h;
        while (next != a.hours.end() && next->start_ms < h) ++next;
        // A stored entry whose start is not on this hour grid is never matched, so it does not
        // appear.
        if (next != a.hours.end() && next->start_ms == h) figures = *next;
        hours.push_back({{"start", utc_text(h)},
                         {"units_validated", figures.units_validated},
                         {"starts_validated", figures.starts_validated},
                         {"active_workers", figures.active_workers}});
    }
    ojson top = ojson::array();
    for (const WorkerCredit& w : a.top_workers)
        top.push_back({{"worker_id", w.worker_id}, {"units_validated", w.units_validated}, {"starts_validated", w.starts_validated}});
    // An empty name or worker_id becomes null, as for teams in worker_object.
    const auto credits = [](const std::vector<NameCredit>& list) {
        ojson out = ojson::array();
        for (const NameCredit& c : list)
            out.push_back({{"name", c.name.empty() ? ojson(nullptr) : ojson(c.name)},
                           {"worker_id", c.worker_id.empty() ? ojson(nullptr) : ojson(c.worker_id)},
                           {"units_validated", c.units_validated},
                           {"starts_validated", c.starts_validated},
                           {"workers", c.workers}});
        return out;
    };
    // The latest units carry their range, their worker and their validation time.
    ojson latest = ojson::array();
    for (const ValidatedUnit& u : a.latest_units) {
        ojson unit = range_members(u.range);
        unit["worker_id"] = u.worker_id;
        unit["validated_at"] = utc_text(u.validated_ms);
        latest.push_back(std::move(unit));
    }
    return json_text({{"campaign", campaign},
                 {"time", utc_text(a.now_ms)},
                 {"hours", hours},
                 {"top_workers", top},
                 {"top_volunteers", credits(a.top_volunteers)},
                 {"top_teams", credits(a.top_teams)},
                 {"latest_units", latest}});
}

// Builds one volunteer, team or worker's totals, hourly series and workers.
std::string volunteer_json(const std::string& kind, const std::string& name, const VolunteerActivity& a) {
    ojson hours = ojson::array();
    auto next = a.hours.begin();
    for (std::int64_t h = a.first_hour_ms; h <= a.now_ms; h += kHourMs) {
        while (next != a.hours.end() && next->start_ms < h) ++next;
        // An hour with no entry gets 0 units and "0" starts, keeping starts a decimal string like
        // the filled hours.
        const bool seen = next != a.hours.end() && next->start_ms == h;
        hours.push_back({{"start", utc_text(h)},
                         {"units_validated", seen ? next->units_validated : 0},
                         {"starts_validated", seen ? next->starts_validated : "0"}});
    }
    ojson workers = ojson::array();
    for (const WorkerFigures& w : a.workers) {
        ojson j = worker_object(w);
        // The operator's to see, not the public's: where it runs, its machine, and whether
        // and why it was caught.
        for (const char* member : {"address", "hardware_hash", "banned", "ban_reason", "validated_since_fault"})
            j.erase(member);
        workers.push_back(std::move(j));
    }
    return json_text({{"kind", kind},
                      {"name", name},
                      {"time", utc_text(a.now_ms)},
                      {"units_validated", a.units_validated},
                      {"starts_validated", a.starts_validated},
                      {"first_seen", utc_text(a.first_seen_ms)},
                      {"last_seen", utc_text(a.last_seen_ms)},
                      {"hours", hours},
                      {"workers_total", a.workers_total},
                      {"workers", workers}});
}

// Builds the operator's view of set-aside and mismatched units, troubled workers, lease endings in
// the window and the backlog.
std::string operator_json(const OperatorFigures& f, int window_hours, unsigned new_worker_results) {
    ojson workers = ojson::array();
    for (const WorkerFigures& w : f.troubled_workers)
        workers.push_back({{"worker_id", w.worker_id},
                           {"banned", w.banned},
                           {"last_fault_at", w.last_fault_ms > 0 ? ojson(utc_text(w.last_fault_ms)) : ojson(nullptr)},
                           {"results_validated", w.results_validated},
                           {"results_rejected", w.results_rejected},
                           {"results_pending", w.results_pending},
                           {"validated_since_fault", w.validated_since_fault},
                           {"results_copied", w.last_fault_ms > 0 && w.validated_since_fault <
                                                                         static_cast<std::int64_t>(new_worker_results)}});
    // The expiry rate is expired divided by completed plus expired. Example: 3 expired and 9
    // completed give 0.25, and it is null when no lease ended.
    const std::int64_t ended = f.leases_completed + f.leases_expired;
    return json_text(
        {{"time", utc_text(f.now_ms)},
         {"set_aside", troubled_units(f.set_aside_total, f.set_aside)},
         {"mismatches", troubled_units(f.mismatched_total, f.mismatched)},
         {"workers", {{"total", f.troubled_workers_total}, {"workers", workers}}},
         {"leases",
          {{"window_hours", window_hours},
           {"completed", f.leases_completed},
           {"expired", f.leases_expired},
           {"expiry_rate", ended > 0 ? ojson(static_cast<double>(f.leases_expired) / static_cast<double>(ended))
                                     : ojson(nullptr)}}},
         {"backlog",
          {{"results_pending", f.results_pending},
           {"units_pending", f.units_pending},
           {"oldest_pending_at", f.oldest_pending_ms ? ojson(utc_text(*f.oldest_pending_ms)) : ojson(nullptr)}}}});
}

}  // namespace pelorin::server
