/*
 * Turns claim outcomes and campaign figures into the busy wording, the Retry-After seconds and the
 * overall work state. work_state walks the campaigns in order. The first running campaign with
 * free units ends the walk as free. Otherwise leased or pending work on a running campaign ranks
 * above work left on a paused one, which ranks above set-aside units, and with none of these the
 * work is complete.
 */
#include "server/busy_texts.hpp"

#include "server/limits.hpp"
#include "server/store/wide_math.hpp"

namespace pelorin::server {
namespace {

// The units cut so far. units_free compares its decimal text with units_total, so a units_total of
// "100" with 60 units made means starts remain uncut.
std::int64_t units_made(const UnitCounts& u) { return u.open + u.leased + u.pending + u.validated + u.set_aside; }

// Units anyone may take: open ones, or starts not yet cut into units.
bool units_free(const CampaignFigures& c) { return c.units.open > 0 || c.units_total != std::to_string(units_made(c.units)); }

// Leased and pending units are still work even when none is free to take.
bool work_left(const CampaignFigures& c) { return units_free(c) || c.units.leased > 0 || c.units.pending > 0; }

}  // namespace

std::string busy_reason(ClaimOutcome::Busy busy) {
    using Busy = ClaimOutcome::Busy;
    switch (busy) {
        case Busy::none_added: return "no campaign has been added yet";
        case Busy::paused: return "the campaign is paused";
        case Busy::set_aside: return "the remaining units are set aside and wait for the operator";
        case Busy::leased: break;
    }
    // Leased is the case left over, so it takes the default wording.
    return "every remaining unit is leased or waits for another worker";
}

std::string busy_message(ClaimOutcome::Busy busy) { return busy_reason(busy) + "; ask again later"; }

int busy_retry_after(ClaimOutcome::Busy busy) {
    using Busy = ClaimOutcome::Busy;
    switch (busy) {
        case Busy::none_added: return kNoCampaignRetryAfterSeconds;
        case Busy::paused: return kPausedRetryAfterSeconds;
        case Busy::set_aside: return kSetAsideRetryAfterSeconds;
        case Busy::leased: break;
    }
    return kBusyRetryAfterSeconds;
}

bool campaign_complete(const CampaignFigures& campaign) {
    return campaign.starts_validated == range_starts(campaign.range);
}

WorkState work_state(const StatusFigures& status) {
    using Busy = ClaimOutcome::Busy;
    WorkState out;
    if (status.campaigns.empty()) {
        out.busy = Busy::none_added;
        return out;
    }
    bool running_left = false, paused_left = false, set_aside = false;
    for (const CampaignFigures& c : status.campaigns) {
        if (!c.paused && units_free(c)) {
            out.units_free = true;
            return out;
        }
        (c.paused ? paused_left : running_left) |= work_left(c);
        set_aside |= c.units.set_aside > 0;
    }
    if (running_left) out.busy = Busy::leased;
    else if (paused_left) out.busy = Busy::paused;
    else if (set_aside) out.busy = Busy::set_aside;
    else out.complete = true;
    return out;
}

}  // namespace pelorin::server
