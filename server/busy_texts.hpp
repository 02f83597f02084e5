#pragma once
// Why a worker that asks for work gets none, in the words both the 503 and `status` use, and
// how long the worker is asked to wait for each.
#include <string>

#include "server/store/store_types.hpp"

namespace pelorin::server {

// "every remaining unit is leased or waits for another worker", "no campaign has been added
// yet", "the campaign is paused", "the remaining units are set aside and wait for the operator".
std::string busy_reason(ClaimOutcome::Busy busy);
// The 503's message: the reason, then "; ask again later".
std::string busy_message(ClaimOutcome::Busy busy);
int busy_retry_after(ClaimOutcome::Busy busy);

// What a worker asking now would be told, from the status figures: nothing (a unit is there
// for it), or why not; `complete` when every campaign is settled.
struct WorkState {
    bool units_free = false;
    bool complete = false;
    ClaimOutcome::Busy busy = ClaimOutcome::Busy::leased;
};
WorkState work_state(const StatusFigures& status);
// A campaign that is not paused and has every start validated.
bool campaign_complete(const CampaignFigures& campaign);

}  // namespace pelorin::server
