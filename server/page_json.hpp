#pragma once
// The JSON of the stats endpoints that the public page reads (/api/v1/stats/...). Counts of
// starts are exact decimal strings at every width; a volunteer is named by the nickname and
// team it chose, never by address, hardware or token.
#include <string>

#include "server/store/store_types.hpp"

namespace pelorin::server {

// /api/v1/stats/summary: every campaign as `status --json` shows it, plus its starts by
// state, the range's starts and the share validated; the count of workers active in the
// last hour.
// `page_config` (JSON text, page_config.hpp) goes in as "join" when given.
std::string summary_json(const StatusFigures& status, const std::string& page_config = "");

// /api/v1/stats/campaign: the hours from activity.first_hour_ms to now, every one of them
// (zeros included), the top workers and the latest units.
std::string activity_json(const std::string& campaign, const CampaignActivity& activity);

// /api/v1/stats/volunteer: one volunteer, team or worker (`kind`) with its totals, first and
// last seen, every hour of the window (zeros included) and its workers as `workers --json`
// lists them, without their addresses.
std::string volunteer_json(const std::string& kind, const std::string& name, const VolunteerActivity& activity);

// /api/v1/stats/operator: set-aside and mismatched units with their results' standing and
// reasons, workers at fault or banned (whether their results are copied again, by
// new_worker_results), lease endings in the window with the expiry rate, and the backlog.
std::string operator_json(const OperatorFigures& figures, int window_hours, unsigned new_worker_results);

}  // namespace pelorin::server
