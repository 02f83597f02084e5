#pragma once
// The database's health as serve sees it: /healthz asks, and a thread of its own asks every
// kHealthWatchInterval, so a deleted, replaced, read-only or full database is in the journal
// within seconds even when no one asks. The journal gets one line when the database fails
// (with why) and one when it answers again, not one per check.
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "server/store/store.hpp"

namespace pelorin::server {

class HealthWatch {
public:
    HealthWatch(Store& store, std::ostream& journal);
    // Stops the thread when it runs.
    ~HealthWatch();
    HealthWatch(const HealthWatch&) = delete;
    HealthWatch& operator=(const HealthWatch&) = delete;

    // Store::healthy, with its changes written to the journal.
    bool check(std::string& reason);
    void start();
    void stop();

private:
    Store& store_;
    std::ostream& journal_;
    std::mutex mutex_;
    bool failing_ = false;
    std::string last_reason_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace pelorin::server
