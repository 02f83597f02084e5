#pragma once
// Values kept for a fixed lifetime under a text key, bounded in entries: when full, the
// expired go first, then the oldest. Shared by the request threads.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace pelorin::server {

template <typename Value>
class ExpiringCache {
public:
    using Clock = std::chrono::steady_clock;
    ExpiringCache(Clock::duration lifetime, std::size_t max_entries) : lifetime_(lifetime), max_entries_(max_entries) {}

    // The value kept under `key` within its lifetime, or nothing.
    std::optional<Value> find(const std::string& key) {
        std::lock_guard lock(mutex_);
        const auto it = entries_.find(key);
        if (it == entries_.end() || Clock::now() - it->second.at >= lifetime_) return std::nullopt;
        return it->second.value;
    }

    void keep(const std::string& key, const Value& value) {
        if (max_entries_ == 0) return;
        std::lock_guard lock(mutex_);
        const auto now = Clock::now();
        if (entries_.size() >= max_entries_ && entries_.find(key) == entries_.end()) {
            std::erase_if(entries_, [&](const auto& entry) { return now - entry.second.at >= lifetime_; });
            if (entries_.size() >= max_entries_)
                entries_.erase(std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
                    return a.second.at < b.second.at;
                }));
        }
        entries_.insert_or_assign(key, Entry{now, value});
    }

private:
    struct Entry {
        Clock::time_point at;
        Value value;
    };
    Clock::duration lifetime_;
    std::size_t max_entries_;
    std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
};

}  // namespace pelorin::server
