#pragma once
// The campaign figures that monitoring reads, taken from the store at most once per
// lifetime. One caller takes a new copy while the others are answered from the last one,
// so any number of scrapers cost one set of reads per lifetime and never queue on them.
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

#include "server/store/store_types.hpp"

namespace pelorin::server {

struct CampaignSnapshot {
    std::optional<StatusFigures> status;       // absent when the database failed
    std::optional<RecomputeBacklog> backlog;   // absent when the database failed
};

class FiguresSnapshot {
public:
    using Take = std::function<CampaignSnapshot()>;
    FiguresSnapshot(std::chrono::steady_clock::duration lifetime, Take take);

    // The last copy while it is younger than the lifetime, else a new one; while another
    // caller is taking a new one, the last copy when there is one.
    CampaignSnapshot get();

private:
    std::chrono::steady_clock::duration lifetime_;
    Take take_;
    std::mutex taking_;  // held while a copy is taken
    std::mutex mutex_;   // guards the fields below
    std::optional<std::chrono::steady_clock::time_point> taken_at_;
    CampaignSnapshot last_;
};

}  // namespace pelorin::server
