#pragma once
// Expensive reads shared by every caller that asks for the same key: a value younger than its
// lifetime is answered at once; an older one is read again by one caller while the others
// get the older value; only a key never read yet makes its callers wait. A value lives
// kReadCostFactor times as long as its read took, and at least the base lifetime, so a
// slow read on a large database costs a bounded share of a core however many ask.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace pelorin::server {

template <typename Value>
class SharedReads {
public:
    using Clock = std::chrono::steady_clock;
    SharedReads(Clock::duration lifetime, int cost_factor, std::size_t max_entries)
        : lifetime_(lifetime), cost_factor_(cost_factor), max_entries_(max_entries) {}

    // The value under `key`, read with `read` when there is none fresh; rethrows what the
    // read threw (to its caller alone: a waiting caller then reads itself).
    Value get(const std::string& key, const std::function<Value()>& read) {
        std::unique_lock lock(mutex_);
        for (;;) {
            Entry& e = entry(key);
            if (e.value && Clock::now() - e.at < e.good_for) return *e.value;
            if (!e.reading) break;
            if (e.value) return *e.value;  // another caller is reading it again
            changed_.wait(lock);
        }
        entry(key).reading = true;
        lock.unlock();
        const auto start = Clock::now();
        std::optional<Value> value;
        try {
            value.emplace(read());
        } catch (...) {
            lock.lock();
            entry(key).reading = false;
            changed_.notify_all();
            throw;
        }
        lock.lock();
        Entry& e = entry(key);
        e.at = Clock::now();
        e.good_for = std::max<Clock::duration>(lifetime_, cost_factor_ * (e.at - start));
        e.value = *value;
        e.reading = false;
        changed_.notify_all();
        return std::move(*value);
    }

private:
    struct Entry {
        std::optional<Value> value;
        Clock::time_point at{};
        Clock::duration good_for{};
        bool reading = false;
    };

    // The key's entry, made when absent; beyond the bound the oldest entry not being read goes.
    Entry& entry(const std::string& key) {
        if (const auto it = entries_.find(key); it != entries_.end()) return it->second;
        if (entries_.size() >= max_entries_) {
            auto oldest = entries_.end();
            for (auto it = entries_.begin(); it != entries_.end(); ++it)
                if (!it->second.reading && (oldest == entries_.end() || it->second.at < oldest->second.at)) oldest = it;
            if (oldest != entries_.end()) entries_.erase(oldest);
        }
        return entries_[key];
    }

    Clock::duration lifetime_;
    int cost_factor_;
    std::size_t max_entries_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::unordered_map<std::string, Entry> entries_;
};

}  // namespace pelorin::server
