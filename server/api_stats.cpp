// The public page, its stats endpoints and the metrics: read-only, open to anyone, and never
// more than the page shows (no address, nickname, hardware text or token). The operator's
// view and its data answer on the operator's port or with the operator token (api.cpp).
#include <algorithm>
#include <optional>

#include "server/api.hpp"
#include "server/limits.hpp"
#include "server/page_assets.hpp"
#include "server/stats_json.hpp"
#include "server/store/hourly_activity.hpp"

namespace pelorin::server {
namespace {

// The page may load and talk to its own origin alone; nobody may frame it.
constexpr const char* kPagePolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; base-uri 'none'; "
    "form-action 'none'; frame-ancestors 'none'";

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
    a.top_workers.assign(widest.top_workers.begin(),
                         widest.top_workers.begin() + std::min<std::size_t>(widest.top_workers.size(), query.top_workers));
    a.latest_units.assign(widest.latest_units.begin(),
                          widest.latest_units.begin() + std::min<std::size_t>(widest.latest_units.size(), query.latest_units));
    return a;
}

}  // namespace

ApiReply Api::page(const Call& call) {
    const PageAsset* asset = find_page_asset(call.request.path);
    if (asset == nullptr) return error_reply(404, "no such endpoint");
    for (const auto& [name, value] : call.request.query)
        if (name == "view" && value == "operator" && !operator_allowed(call.request)) return operator_refusal();
    ApiReply reply;
    reply.content_type = asset->content_type;
    // Revalidated each time, so a new program's page is seen at once; an unchanged file costs
    // a 304.
    reply.headers = {{"ETag", asset->etag},
                     {"Cache-Control", "no-cache"},
                     {"X-Content-Type-Options", "nosniff"},
                     {"Referrer-Policy", "no-referrer"},
                     {"Content-Security-Policy", kPagePolicy}};
    if (call.request.if_none_match == asset->etag) reply.status = 304;
    else reply.body = std::string(asset->body);
    return reply;
}

ApiReply Api::stats_summary(const Call& call) {
    QueryReader query(call.request.query);
    if (const auto fault = query.fault()) return error_reply(400, *fault);
    return stats_reply(stats_bodies_.get(key_of(call.request.path, {}), [this] { return summary_json(store_.campaign_status()); }));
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

std::string Api::metrics_exposition() {
    const Gauges gauges = gauges_.get("", [this] {
        Gauges taken;
        try {
            taken.status = store_.campaign_status();
            taken.backlog = store_.recompute_backlog();
        } catch (const std::exception&) {
            // Counted as a database error; the counters are still worth scraping.
            taken.status.reset();
        }
        return taken;
    });
    return metrics_.exposition(gauges.status, gauges.backlog);
}

ApiReply Api::metrics_text(const Call& call) {
    if (!metrics_route_ && !call.request.operator_port) return error_reply(404, "no such endpoint");
    ApiReply reply{200, metrics_exposition()};
    reply.content_type = kMetricsContentType;
    return reply;
}

}  // namespace pelorin::server
