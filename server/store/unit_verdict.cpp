/*
 * Weighs a unit's results into a verdict. Passed results that do not await checksums are grouped
 * into agreeing copies. The independent group with the most distinct workers validates the unit,
 * and every other group's results are outvoted and their workers listed as faulty. Without one, a
 * lone group holding a result that needs no confirmation validates unconfirmed. Otherwise refusals
 * or counting groups reaching set_aside_after set the unit aside, else it stays pending or open.
 */
#include "server/store/unit_verdict.hpp"

#include <algorithm>
#include <set>

#include "server/store/copies.hpp"

namespace pelorin::server {
namespace {

struct Group {
    std::vector<const WeighedResult*> members;
    std::set<std::string> workers;
    bool confirmed = false;    // holds a result that needs no confirmation
    bool counts = false;       // holds a result that counts toward setting the unit aside
    bool independent = false;  // holds results of two independent workers
};

}  // namespace

UnitVerdict weigh_unit(const std::vector<WeighedResult>& results, unsigned set_aside_after) {
    std::int64_t refused = 0;
    bool awaiting = false;
    std::vector<Group> groups;
    bool newest_disagrees = false;
    for (const WeighedResult& r : results) {
        if (r.status == ResultStatus::invalidated) continue;
        if (!r.passed) {
            if (r.counts_for_set_aside) ++refused;
            continue;
        }
        if (r.awaits_checksums) {
            awaiting = true;
            continue;
        }
        // A result joins the first group whose first member agrees with it; later members are not
        // compared.
        auto group = std::find_if(groups.begin(), groups.end(), [&](const Group& g) {
            return copies_agree(g.members.front()->comparable, r.comparable);
        });
        // Reassigned for each grouped result, so it ends true only when the last result itself
        // starts a new group beside earlier ones.
        newest_disagrees = &r == &results.back() && group == groups.end() && !groups.empty();
        if (group == groups.end()) group = groups.insert(groups.end(), Group{});
        // Checked against the members already there, before the new one joins, so a one-member
        // group is never independent.
        for (const WeighedResult* m : group->members)
            group->independent = group->independent || independent(m->worker, r.worker);
        group->members.push_back(&r);
        group->workers.insert(r.worker_id);
        group->confirmed = group->confirmed || !r.needs_confirmation;
        group->counts = group->counts || r.counts_for_set_aside;
    }

    UnitVerdict verdict;
    verdict.newest_disagrees = newest_disagrees;
    const Group* winner = nullptr;
    for (const Group& g : groups)
        if (g.independent && (winner == nullptr || g.workers.size() > winner->workers.size())) winner = &g;
    verdict.copied = winner != nullptr;
    // `copied` was set first, so a lone confirmed group validates with copied false.
    if (winner == nullptr && groups.size() == 1 && groups.front().confirmed) winner = &groups.front();

    if (winner != nullptr) {
        verdict.state = UnitState::validated;
        verdict.canonical = winner->members.front()->id;
        for (const Group& g : groups)
            for (const WeighedResult* r : g.members) {
                if (&g == winner) {
                    verdict.validated.push_back(r->id);
                } else {
                    verdict.outvoted.push_back(r->id);
                    // Each faulty worker is listed once, in the order first met.
                    if (std::find(verdict.faulty_workers.begin(), verdict.faulty_workers.end(), r->worker_id) ==
                        verdict.faulty_workers.end())
                        verdict.faulty_workers.push_back(r->worker_id);
                }
            }
        return verdict;
    }
    const auto threshold = static_cast<std::int64_t>(set_aside_after);
    const auto disagreeing = std::count_if(groups.begin(), groups.end(), [](const Group& g) { return g.counts; });
    // With set_aside_after 3, one refusal and two counting groups stay below it and leave the unit
    // pending. Refusals and groups are never added together.
    if (refused >= threshold || disagreeing >= threshold) verdict.state = UnitState::set_aside;
    else verdict.state = groups.empty() && !awaiting ? UnitState::open : UnitState::pending;
    return verdict;
}

}  // namespace pelorin::server
