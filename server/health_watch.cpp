/*
 * check asks the store and writes a journal line only when the state or the failure reason
 * changes. start runs check on its own thread every kHealthWatchInterval until stop sets stopping_
 * and wakes it.
 */
#include "server/health_watch.hpp"

#include <chrono>

#include "server/limits.hpp"
#include "server/utc_time.hpp"

namespace pelorin::server {

HealthWatch::HealthWatch(Store& store, std::ostream& journal) : store_(store), journal_(journal) {}

HealthWatch::~HealthWatch() { stop(); }

bool HealthWatch::check(std::string& reason) {
    const bool ok = store_.healthy(reason);
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    std::lock_guard lock(mutex_);
    // A failure is logged when it is new or its reason differs from the last one. For example,
    // three checks failing with one reason log a single line.
    if (!ok && (!failing_ || reason != last_reason_))
        journal_ << utc_text(now, true) << " the database is failing: " << reason << std::endl;
    else if (ok && failing_)
        journal_ << utc_text(now, true) << " the database answers again" << std::endl;
    failing_ = !ok;
    last_reason_ = ok ? std::string() : reason;
    return ok;
}

void HealthWatch::start() {
    thread_ = std::thread([this] {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            // The lock is dropped around the check, because check takes mutex_ itself and stop
            // must be able to set stopping_ meanwhile.
            lock.unlock();
            std::string reason;
            check(reason);
            lock.lock();
            // The predicate ends the wait as soon as stop is called, so shutdown does not sit out
            // the interval.
            wake_.wait_for(lock, kHealthWatchInterval, [this] { return stopping_; });
        }
    });
}

void HealthWatch::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

}  // namespace pelorin::server
