// The stats endpoints the public page reads: read-only, open to anyone, and never more than
// the page shows (no address, hardware text or token; nicknames and teams are what volunteers
// chose to show). Each reply is shared by every visitor for a few seconds. The operator's data
// answer on the operator's port or with the operator token (api.cpp).
#include <algorithm>
#include <optional>

#include "server/api.hpp"
#include "server/limits.hpp"
#include "server/operator_reports.hpp"
#include "server/page_json.hpp"
#include "server/store/hourly_activity.hpp"

namespace pelorin::server {
namespace {

ApiReply stats_reply(std::string body) {
    ApiReply reply{200, std::move(body)};
    reply.headers = {{"Cache-Control", "no-cache"}};
    return reply;
}

// The cache key of a request whose parameters were read: its path and the values that
// decide the reply, in a fixed order.
std::string key_of(const std::string& path, std::initializer_list<std::string> values) {
    std::string key = path;
    for (const std::string& v : values) key += '\n' + v;
    return key;
}

// The activity as a read with `query`'s parameters would give it, from one read at the widest.
CampaignActivity narrowed(const CampaignActivity& widest, const ActivityQuery& query) {
    CampaignActivity a;
    a.now_ms = widest.now_ms;
    a.first_hour_ms = widest.first_hour_ms + static_cast<std::int64_t>(kStatsMaxHours - query.hours) * kHourMs;
    for (const HourFigures& h : widest.hours)
        if (h.start_ms >= a.first_hour_ms) a.hours.push_back(h);
    const auto first = [](const auto& list, int n) {
        return std::decay_t<decltype(list)>(list.begin(), list.begin() + std::min<std::size_t>(list.size(), n));
    };
    a.top_workers = first(widest.top_workers, query.top_workers);
    a.top_volunteers = first(widest.top_volunteers, query.top_workers);
    a.top_teams = first(widest.top_teams, query.top_workers);
    a.latest_units = first(widest.latest_units, query.latest_units);
    return a;
}

}  // namespace

ApiReply Api::stats_summary(const Call& call) {
    QueryReader query(call.request.query);
    if (const auto fault = query.fault()) return error_reply(400, *fault);
    return stats_reply(stats_bodies_.get(key_of(call.request.path, {}),
                                         [this] { return summary_json(store_.campaign_status(), policy_.page_config); }));
}

ApiReply Api::stats_campaign(const Call& call) {
    QueryReader query(call.request.query);
    ActivityQuery q;
    q.campaign = query.required_text("campaign", kMaxQueryTextBytes);
    q.hours = query.integer("hours", 1, kStatsMaxHours, kStatsMaxHours);
    q.top_workers = query.integer("top", 1, kStatsMaxListed, 10);
    q.latest_units = query.integer("latest", 1, kStatsMaxListed, 10);
    if (const auto fault = query.fault()) return error_reply(400, *fault);
    // One read per campaign at the widest parameters serves every narrower request, so a
    // visitor varying them cannot make the server read again.
    const auto activity = activities_.get(q.campaign, [&] {
        ActivityQuery widest = q;
        widest.hours = kStatsMaxHours;
        widest.top_workers = kStatsMaxListed;
        widest.latest_units = kStatsMaxListed;
        return store_.campaign_activity(widest);
    });
    if (!activity) return error_reply(404, "no campaign named " + q.campaign);
    return stats_reply(activity_json(q.campaign, narrowed(*activity, q)));
}

ApiReply Api::stats_volunteer(const Call& call) {
    QueryReader query(call.request.query);
    VolunteerQuery q;
    const auto name = query.optional_text("name", kMaxQueryTextBytes);
    const auto team = query.optional_text("team", kMaxQueryTextBytes);
    const auto worker = query.optional_text("worker", kMaxQueryTextBytes);
    q.hours = query.integer("hours", 1, kStatsMaxHours, kStatsMaxHours);
    if (const auto fault = query.fault()) return error_reply(400, *fault);
    if ((name ? 1 : 0) + (team ? 1 : 0) + (worker ? 1 : 0) != 1)
        return error_reply(400, "give one of the query parameters name, team or worker");
    q.kind = name ? VolunteerQuery::Kind::volunteer : team ? VolunteerQuery::Kind::team : VolunteerQuery::Kind::worker;
    q.name = name ? *name : team ? *team : *worker;
    q.workers = kStatsMaxListed;
    const char* kind = name ? "volunteer" : team ? "team" : "worker";
    const std::string key = key_of(call.request.path, {kind, q.name, std::to_string(q.hours)});
    // An empty body: no such volunteer, team or worker (kept too, so asking again costs nothing).
    const std::string body = stats_bodies_.get(key, [&] {
        const auto activity = store_.volunteer_activity(q);
        return activity ? volunteer_json(kind, q.name, *activity) : std::string();
    });
    if (body.empty()) {
        if (name && *name == kDefaultNickname)
            return error_reply(404, "anonymous workers are found by their worker id");
        return error_reply(404, std::string("no ") + kind + " named " + q.name);
    }
    return stats_reply(body);
}

// The search box's question: is the text a volunteer's name, a team or a worker id? Always 200,
// so a search that finds nothing is an answer, not an error.
ApiReply Api::stats_find(const Call& call) {
    QueryReader query(call.request.query);
    const std::string text = query.required_text("q", kMaxQueryTextBytes);
    if (const auto fault = query.fault()) return error_reply(400, *fault);
    return stats_reply(stats_bodies_.get(key_of(call.request.path, {text}), [&] {
        const auto found = [&](VolunteerQuery::Kind kind) {
            return store_.volunteer_activity(VolunteerQuery{kind, text, 1, 1}).has_value();
        };
        return json_text({{"q", text},
                          {"volunteer", found(VolunteerQuery::Kind::volunteer)},
                          {"team", found(VolunteerQuery::Kind::team)},
                          {"worker", found(VolunteerQuery::Kind::worker)}});
    }));
}

ApiReply Api::stats_operator(const Call& call) {
    QueryReader query(call.request.query);
    OperatorQuery q;
    q.limit = query.integer("limit", 1, kOperatorMaxListed, 50);
    const int window_hours = query.integer("hours", 1, kStatsMaxHours, 24);
    q.window_ms = static_cast<std::int64_t>(window_hours) * 3'600'000;
    if (const auto fault = query.fault()) return error_reply(400, *fault);
    const std::string key = key_of(call.request.path, {std::to_string(q.limit), std::to_string(window_hours)});
    return stats_reply(stats_bodies_.get(key, [&] {
        return operator_json(store_.operator_figures(q), window_hours, policy_.trust.new_worker_results);
    }));
}

}  // namespace pelorin::server
