#pragma once
// What the operator's commands print: the status of the campaigns, the workers and the export
// of validated units, as text for a person and as JSON for scripts.
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "server/store/store_types.hpp"

namespace pelorin::server {

// Per campaign: range, unit size, running, paused or complete, units by state, starts
// validated, the validated prefix, the last hour's throughput and an estimate of the time
// left; what a worker asking for work is told; the leased units; then the workers active in
// the last hour.
std::string status_text(const StatusFigures& status);
// {"time":..,"campaigns":[{"name","begin","end","unit_size","paused","complete","units":
// {"open","leased","pending","validated","set_aside"},"units_total","starts_validated",
// "validated_below","units_validated_last_hour","starts_per_second","seconds_left"}],
// "work":..,"leases":[{"lease_id","worker_id","campaign","begin","end","progress",
// "expires_at"}],"active_workers":N,"workers_last_hour":[...]}; wide numbers are decimal
// strings.
std::string status_json(const StatusFigures& status);
// One campaign's object of that JSON.
using ojson = nlohmann::ordered_json;
ojson campaign_json(const CampaignFigures& campaign);
// Compact JSON text; bytes that are not UTF-8 are replaced.
std::string json_text(const ojson& doc);

// The workers, then the bans of networks and machines.
std::string workers_text(const std::vector<WorkerFigures>& workers, const std::vector<Ban>& bans);
std::string workers_json(const std::vector<WorkerFigures>& workers, const std::vector<Ban>& bans);
// One worker as `workers --json` lists it.
ojson worker_object(const WorkerFigures& worker);

// One line per validated unit: "<campaign> <begin> <end> <worker> <time> <record>", or the
// JSON object {"campaign","begin","end","worker_id","validated_at","result"}.
std::string export_line(const ExportRow& row, bool json);

}  // namespace pelorin::server
