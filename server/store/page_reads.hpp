#pragma once
// The public page's reads and the operator's watch list, written once for every engine: plain
// SQL both engines run as written ("?" stands for each value, in order), over rows an engine
// hands back through SqlReader (sql_transaction.hpp) inside one read transaction.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "server/store/sql_transaction.hpp"
#include "server/store/store_types.hpp"

namespace pelorin::server {

// Store::campaign_activity and Store::operator_figures on any engine.
std::optional<CampaignActivity> read_campaign_activity(SqlReader& reader, const ActivityQuery& query);
OperatorFigures read_operator_figures(SqlReader& reader, const OperatorQuery& query);
std::optional<VolunteerActivity> read_volunteer_activity(SqlReader& reader, const VolunteerQuery& query);

}  // namespace pelorin::server
