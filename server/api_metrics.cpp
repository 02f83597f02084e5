// /metrics: the instance's counters with the store's gauges, read at most every few seconds
// however many scrape. On the workers' port unless the operator's port serves it.
#include <exception>
#include <string>

#include "server/api.hpp"

namespace pelorin::server {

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
