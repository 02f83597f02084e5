/*
 * Answers from the cached figures under mutex_, and lets only the caller that wins taking_ run
 * take_. Other callers return the last copy, except that before any copy exists they wait on
 * taking_ for the first one.
 */
#include "server/figures_snapshot.hpp"

#include <utility>

namespace pelorin::server {

FiguresSnapshot::FiguresSnapshot(std::chrono::steady_clock::duration lifetime, Take take)
    : lifetime_(lifetime), take_(std::move(take)) {}

CampaignSnapshot FiguresSnapshot::get() {
    const auto fresh = [this](std::chrono::steady_clock::time_point now) {
        return taken_at_ && now - *taken_at_ < lifetime_;
    };
    {
        std::lock_guard lock(mutex_);
        if (fresh(std::chrono::steady_clock::now())) return last_;
    }
    // try_to_lock: a caller that finds another taking a copy returns the last one instead of
    // queuing behind the reads.
    std::unique_lock taking(taking_, std::try_to_lock);
    if (!taking.owns_lock()) {
        {
            std::lock_guard lock(mutex_);
            if (taken_at_) return last_;
        }
        taking.lock();  // the first copy: wait for the caller taking it
    }
    {
        // Checked again because a caller that waited for the first copy, or lost a race, may find
        // a fresh copy already there.
        std::lock_guard lock(mutex_);
        if (fresh(std::chrono::steady_clock::now())) return last_;
    }
    CampaignSnapshot copy = take_();
    std::lock_guard lock(mutex_);
    last_ = copy;
    taken_at_ = std::chrono::steady_clock::now();
    return copy;
}

}  // namespace pelorin::server
