/*
 * Turns unit states and result statuses into the text every engine stores and reads back, and
 * picks what a worker is told when no unit is handed out.
 */
#include "server/store/store_types.hpp"

#include <stdexcept>

namespace pelorin::server {

const char* unit_state_name(UnitState state) {
    switch (state) {
        case UnitState::open: return "open";
        case UnitState::leased: return "leased";
        case UnitState::pending: return "pending";
        case UnitState::validated: return "validated";
        case UnitState::set_aside: return "set_aside";
    }
    // Reached only for a value outside the five enumerators.
    return "open";
}

const char* result_status_name(ResultStatus status) {
    switch (status) {
        case ResultStatus::pending: return "pending";
        case ResultStatus::validated: return "validated";
        case ResultStatus::rejected: return "rejected";
        case ResultStatus::invalidated: return "invalidated";
    }
    return "pending";
}

ResultStatus result_status_from(const std::string& text) {
    // A status is known only by exactly one of the four names above; any other spelling or case
    // throws.
    for (ResultStatus s : {ResultStatus::pending, ResultStatus::validated, ResultStatus::rejected, ResultStatus::invalidated})
        if (text == result_status_name(s)) return s;
    throw std::runtime_error("unknown result status " + text);
}

ClaimOutcome idle_claim(bool any_campaign, bool running_left, bool paused_left, bool set_aside, bool set_aside_settles) {
    using Busy = ClaimOutcome::Busy;
    ClaimOutcome out;
    out.kind = ClaimOutcome::Kind::busy;
    // The first test that holds decides. With a campaign, nothing running left and work paused,
    // the answer is paused even when units are set aside. Set-aside units that settle fall through
    // to complete.
    if (!any_campaign) out.busy = Busy::none_added;
    else if (running_left) out.busy = Busy::leased;
    else if (paused_left) out.busy = Busy::paused;
    else if (set_aside && !set_aside_settles) out.busy = Busy::set_aside;
    else out.kind = ClaimOutcome::Kind::complete;
    return out;
}

}  // namespace pelorin::server
