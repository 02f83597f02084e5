/*
 * Runs the engine's verification once for each distinct begin/end text pair and caches the record
 * and its JSON in verified_. honest returns the cached JSON, and wrong serializes a copy whose
 * checksum_sum has been altered.
 */
#include "tools/loadgen/unit_records.hpp"

#include "engine/verify_range.hpp"
#include "wideint/text_forms.hpp"

namespace pelorin::loadgen {

// Callers must hold mutex_. The returned reference stays valid after later insertions because
// std::map nodes never move.
const UnitRecords::Verified& UnitRecords::verified(const std::string& begin, const std::string& end) {
    const auto key = std::make_pair(begin, end);
    auto it = verified_.find(key);
    if (it == verified_.end()) {
        const EndBound e = parse_end_bound(end);
        BackendOptions options;
        options.name = kBackend;
        options.threads = 1;  // the run's own thread; the servers need the other cores
        UnitResult record = verify_range(UnitRange{parse_u128(begin), e.value, e.end_is_2_128}, options);
        std::string json = result_json(record);
        it = verified_.emplace(key, Verified{std::move(record), std::move(json)}).first;
    }
    return it->second;
}

std::string UnitRecords::honest(const std::string& begin, const std::string& end) {
    std::lock_guard lock(mutex_);
    return verified(begin, end).json;
}

std::string UnitRecords::wrong(const std::string& begin, const std::string& end, std::uint64_t spoil) {
    std::unique_lock lock(mutex_);
    UnitResult record = verified(begin, end).record;
    // The record is now a local copy, so the lock is released before it is spoiled and serialized.
    lock.unlock();
    // XOR with a nonzero spoil always gives a different checksum_sum.
    record.checksum_sum ^= spoil;
    return result_json(record);
}

}  // namespace pelorin::loadgen
